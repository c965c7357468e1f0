// Resource and control ids of the main dialog, and its timers.
#pragma once

inline constexpr int IDD_MAIN_DIALOG = 102;
inline constexpr int IDS_SOCKETS_INIT_FAILED = 103;
inline constexpr int IDI_MAIN = 128;
inline constexpr int IDB_BACKGROUND = 131;

inline constexpr int IDC_PROGRESS_FILE = 1000;
inline constexpr int IDC_PROGRESS_TOTAL = 1001;
inline constexpr int IDC_SERVER_COMBO = 1003;
inline constexpr int IDC_LOG_LIST = 1008;

inline constexpr unsigned IDT_DISPATCH = 1000;
inline constexpr unsigned IDT_FALLBACK = 1001;

// The main dialog's client area in pixels (the 282 x 147 dialog-unit template at x * 494 / 282
// and y * 255 / 147).
inline constexpr int kDialogWidth = 494;
inline constexpr int kDialogHeight = 255;
