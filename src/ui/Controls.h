// Control models: the progress bar, the sorted combobox and the list box of the main dialog, with
// the answers of the original controls (indexes, item data, CB_ERR). A front end mirrors them into
// widgets or text; the dialog and the driver only ever touch these models.
//
// UI thread only. A control does not own its observer; the front end that sets one clears it
// before it goes away.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CControl;

// Told when a control's value or visibility changes. UI thread only.
class CControlObserver {
  public:
    virtual ~CControlObserver() = default;
    virtual void OnControlChanged(CControl& control) = 0;
};

class CControl {
  public:
    explicit CControl(int nId) : m_nId(nId) {}
    virtual ~CControl() = default;
    CControl(const CControl&) = delete;
    CControl& operator=(const CControl&) = delete;

    int GetDlgCtrlID() const { return m_nId; }
    bool IsWindowVisible() const { return m_bVisible; }
    void ShowWindow(bool bShow);
    void SetObserver(CControlObserver* pObserver) { m_pObserver = pObserver; }

  protected:
    void Changed();

  private:
    const int m_nId;
    bool m_bVisible = true;
    CControlObserver* m_pObserver = nullptr;
};

// A progress bar: a position within a range, clamped to it as the original control does.
class CProgressCtrl : public CControl {
  public:
    using CControl::CControl;
    void SetRange(int nLower, int nUpper);
    // Sets the position (clamped to the range); returns the previous one. Observers hear of it
    // only when the position really changes.
    int SetPos(int nPos);
    int GetPos() const { return m_nPos; }
    int GetLower() const { return m_nLower; }
    int GetUpper() const { return m_nUpper; }

  private:
    int m_nLower = 0;
    int m_nUpper = 100;
    int m_nPos = 0;
};

inline constexpr int CB_ERR = -1;
inline constexpr int LB_ERR = -1;

// A combobox that keeps its items sorted (ASCII letters folded, otherwise code-point order), each
// item with a pointer-sized datum and at most one selected item.
class CComboBox : public CControl {
  public:
    using CControl::CControl;
    // Inserts the text at its sorted place (after equal texts); returns that index.
    int AddString(const std::string& strText);
    // The same as AddString and SetItemData for every item in order, in O(n log n) for long
    // lists; returns the final index of the item added last, or CB_ERR when none was added.
    struct NewItem {
        std::string strText;
        std::uintptr_t data = 0;
    };
    int AddStrings(std::vector<NewItem> items);
    // Removes item nIndex; returns the number of items left, or CB_ERR for a bad index.
    int DeleteString(int nIndex);
    void ResetContent();
    int GetCount() const { return static_cast<int>(m_items.size()); }
    // CB_ERR for a bad index.
    int SetItemData(int nIndex, std::uintptr_t data);
    // The item's datum, or CB_ERR (as a datum) for a bad index.
    std::uintptr_t GetItemData(int nIndex) const;
    // Selects nIndex (-1 clears); returns nIndex, or CB_ERR (and no selection) for a bad index.
    int SetCurSel(int nIndex);
    // The selected index, or CB_ERR when none.
    int GetCurSel() const { return m_nCurSel; }
    // The item's text; CB_ERR for a bad index.
    int GetLBText(int nIndex, std::string& strText) const;

  private:
    using Item = NewItem;
    std::vector<Item> m_items;
    int m_nCurSel = CB_ERR;
};

// An unsorted list box: items stay in the order they were added.
class CListBox : public CControl {
  public:
    using CControl::CControl;
    // Appends the text; returns its index.
    int AddString(const std::string& strText);
    int GetCount() const { return static_cast<int>(m_items.size()); }
    // LB_ERR for a bad index.
    int SetItemData(int nIndex, std::uintptr_t data);
    std::uintptr_t GetItemData(int nIndex) const;
    int SetCurSel(int nIndex);
    int GetCurSel() const { return m_nCurSel; }
    int GetText(int nIndex, std::string& strText) const;

  private:
    struct Item {
        std::string strText;
        std::uintptr_t data = 0;
    };
    std::vector<Item> m_items;
    int m_nCurSel = LB_ERR;
};
