/*
 * Turns the tool's command line into a CPublishOptions and hands it to Publish. PublishMain loops
 * over getopt_long, filling the options as each flag arrives and returning early for help, version
 * or any malformed flag. It then takes exactly two operands, insists on an output path, and calls
 * Publish. Failures with the code PUBLISH_USAGE get the "Try --help" hint from UsageError, other
 * failures print only their message, and success prints a one-line summary to out.
 */
#include <getopt.h>

#include "BuildSettings.h"
#include "Publish.h"

namespace {

enum : int {
    // Long-only options get codes from 256 up, above every value a char can take, so getopt_long
    // can never return one of them for a short option letter.
    OPT_RUN = 256,
    OPT_REGISTER,
    OPT_WINDOWS_DIR,
    OPT_SYSTEM_DIR,
    OPT_SERVER_LIST,
    OPT_SERVER,
};

// The help is split in two so that PublishMain can print pellwick::kAnsiCodePage between kUsage
// and kUsageEnd, giving the code page of this build.
constexpr const char kUsage[] =
    "Usage: pellwick-publish [OPTIONS] RELEASE_DIR BASE_URL -o MANIFEST\n"
    "Writes the update manifest of the release folder RELEASE_DIR, whose files the\n"
    "distribution server offers under BASE_URL, and optionally a server list.\n"
    "\n"
    "  -o, --output FILE         the manifest to write (required)\n"
    "  -p, --product NAME        product name in the manifest (default: the folder's name)\n"
    "      --run PATTERN[:PARAMS]  run matching files after installing them, with PARAMS;\n"
    "                            the first --run that matches a file decides its PARAMS\n"
    "      --register PATTERN    register matching files (regsvr32)\n"
    "      --windows-dir PATTERN install matching files below the Windows directory\n"
    "      --system-dir PATTERN  install matching files below the system directory\n"
    "  -x, --exclude PATTERN     leave matching files (or whole folders) out\n"
    "      --server-list FILE    also write a server list\n"
    "      --server NAME=URL     one server-list line (repeat for more, kept in order)\n"
    "  -v, --verbose             one line per file on standard error\n"
    "  -h, --help                show this help and exit\n"
    "  -V, --version             show the version and exit\n"
    "\n"
    "A PATTERN is a shell glob matched against the whole path relative to RELEASE_DIR,\n"
    "with '/' between folders; '*' also matches '/'. Options taking a PATTERN may be\n"
    "repeated. Files are listed in byte order of their paths. A file installed below\n"
    "the Windows or system directory keeps its sub-folder there.\n"
    "The manifest is GB2312 XML; the server list is in the code page ";
constexpr const char kUsageEnd[] =
    ".\n"
    "Outputs are replaced only when everything succeeded.\n"
    "\n"
    "Exit status: 0 on success, 1 when publishing failed, 2 for a wrong command line.\n"
    "\n"
    "Example:\n"
    "  pellwick-publish --run 'setup/*.exe:/quiet' --exclude '*.pdb' \\\n"
    "      release/ http://dl.example.com/game/ -o release/manifest.xml \\\n"
    "      --server-list Serverlist.txt \\\n"
    "      --server 'Main=http://dl.example.com/game/manifest.xml'\n";

// Short options map to their own letter and long-only ones to the codes above; the all-null entry
// ends the table, as getopt_long requires.
const option kLongOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"product", required_argument, nullptr, 'p'},
    {"run", required_argument, nullptr, OPT_RUN},
    {"register", required_argument, nullptr, OPT_REGISTER},
    {"windows-dir", required_argument, nullptr, OPT_WINDOWS_DIR},
    {"system-dir", required_argument, nullptr, OPT_SYSTEM_DIR},
    {"exclude", required_argument, nullptr, 'x'},
    {"server-list", required_argument, nullptr, OPT_SERVER_LIST},
    {"server", required_argument, nullptr, OPT_SERVER},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// Prints the message and the --help hint to err and returns PUBLISH_USAGE, so every caller can
// return the result directly as the exit code.
int UsageError(std::ostream& err, const std::string& strMessage) {
    err << kPublishToolName << ": " << strMessage << "\n"
        << "Try '" << kPublishToolName << " --help' for more information.\n";
    return PUBLISH_USAGE;
}

}  // namespace

int PublishMain(int argc, char* argv[], std::ostream& out, std::ostream& err) {
    CPublishOptions options;
    // getopt keeps its position in globals; 0 makes GNU getopt start over for this argv.
    optind = 0;
    // With opterr 0, getopt prints nothing itself, so every message about a bad flag comes from
    // UsageError.
    opterr = 0;
    while (true) {
        // The leading ':' makes getopt_long return ':' instead of '?' when an option lacks its
        // argument, which separates the two error cases below. GNU getopt also moves operands
        // behind the options, so -o may follow RELEASE_DIR, as in the help's example.
        const int nOpt = getopt_long(argc, argv, ":o:p:x:vhV", kLongOptions, nullptr);
        if (nOpt == -1) {
            break;
        }
        // optarg is null for options that take no argument; an empty string keeps the cases below
        // uniform.
        const std::string strArg = optarg ? optarg : "";
        switch (nOpt) {
            case 'o':
                options.m_strManifestPath = strArg;
                break;
            case 'p':
                options.m_strProductName = strArg;
                break;
            case OPT_RUN: {
                const std::size_t nColon = strArg.find(':');
                options.m_vecRun.push_back(
                    {strArg.substr(0, nColon),
                     nColon == std::string::npos ? "" : strArg.substr(nColon + 1)});
                break;
            }
            case OPT_REGISTER:
                options.m_vecRegister.push_back(strArg);
                break;
            case OPT_WINDOWS_DIR:
                options.m_vecWindowsDir.push_back(strArg);
                break;
            case OPT_SYSTEM_DIR:
                options.m_vecSystemDir.push_back(strArg);
                break;
            case 'x':
                options.m_vecExclude.push_back(strArg);
                break;
            case OPT_SERVER_LIST:
                options.m_strServerListPath = strArg;
                break;
            case OPT_SERVER: {
                const std::size_t nEquals = strArg.find('=');
                if (nEquals == std::string::npos) {
                    return UsageError(err, "--server needs NAME=URL, not '" + strArg + "'");
                }
                options.m_vecServers.push_back(
                    {strArg.substr(0, nEquals), strArg.substr(nEquals + 1)});
                break;
            }
            case 'v':
                options.m_bVerbose = true;
                break;
            case 'h':
                out << kUsage << pellwick::kAnsiCodePage << kUsageEnd;
                return PUBLISH_OK;
            case 'V':
                out << kPublishToolName << " " << pellwick::kVersion << "\n";
                return PUBLISH_OK;
            // After a missing argument, optind has already moved past the option, so argv[optind -
            // 1] is the option as it was typed.
            case ':':
                return UsageError(
                    err, "option '" + std::string(argv[optind - 1]) + "' requires an argument");
            default:
                // An unknown short letter is left in optopt. For an unknown long option GNU getopt
                // sets optopt to 0, so the word is quoted from argv instead.
                if (optopt != 0) {
                    return UsageError(
                        err, std::string("invalid option -- '") + static_cast<char>(optopt) + "'");
                }
                return UsageError(err,
                                  "unrecognized option '" + std::string(argv[optind - 1]) + "'");
        }
    }
    // After parsing, argv from optind to argc holds only operands; when three or more remain,
    // argv[optind + 2] is the first one too many.
    if (argc - optind != 2) {
        return UsageError(err, argc - optind < 2
                                   ? "expected RELEASE_DIR and BASE_URL"
                                   : "unexpected argument '" + std::string(argv[optind + 2]) + "'");
    }
    options.m_strReleaseDir = argv[optind];
    options.m_strBaseURL = argv[optind + 1];
    // Checked here although Publish checks it again, so that the message names the -o option
    // before any work starts.
    if (options.m_strManifestPath.empty()) {
        return UsageError(err, "missing --output (-o) MANIFEST");
    }

    const CPublishResult result = Publish(options, err);
    // Publish also reports bad option values, such as a malformed base URL or pattern, as
    // PUBLISH_USAGE; those get the same --help hint as parser errors.
    if (result.m_nCode == PUBLISH_USAGE) {
        return UsageError(err, result.m_strMessage);
    }
    if (result.m_nCode != PUBLISH_OK) {
        err << kPublishToolName << ": " << result.m_strMessage << "\n";
        return result.m_nCode;
    }
    // For example, 3 files totalling 1200 bytes print '3 files, 1200 bytes, manifest ...'; exactly
    // one file uses the singular.
    out << kPublishToolName << ": " << result.m_nFiles
        << (result.m_nFiles == 1 ? " file, " : " files, ") << result.m_nBytes
        << " bytes, manifest '" << options.m_strManifestPath << "'";
    if (!options.m_strServerListPath.empty()) {
        out << ", server list '" << options.m_strServerListPath << "'";
    }
    out << "\n";
    return PUBLISH_OK;
}
