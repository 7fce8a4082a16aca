#include "cli/Check.h"

#include <dirent.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/SystemError.h"
#include "modem/InitString.h"
#include "modem/Modem.h"
#include "modem/ModemCommands.h"
#include "modem/PortLocks.h"
#include "modem/Replies.h"
#include "modem/SerialCommControl.h"
#include "page/Composition.h"
#include "settings/LumidoSettings.h"
#include "settings/PageEngine.h"
#include "settings/ProfileStore.h"
#include "sim/ModemSimulator.h"
#include "watch/Escape.h"
#include "watch/LineRecorder.h"

namespace {

std::string ProcessName(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

bool ProcessRuns(pid_t pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

std::string Describe(pid_t pid) {
    const std::string name = ProcessName(pid);
    return "process " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")");
}

struct LockHolder {
    std::string file;
    pid_t pid = 0;
};

// A lock file of a process that still runs, for the device at `canonical`.
std::optional<LockHolder> FindLock(const std::string& canonical) {
    for (const std::string& folder : PortLockFolders()) {
        const std::string file = folder + "/" + PortLockName(canonical);
        std::ifstream in(file);
        if (!in)
            continue;
        long pid = 0;
        in >> pid;
        if (ProcessRuns(static_cast<pid_t>(pid)))
            return LockHolder{file, static_cast<pid_t>(pid)};
    }
    return std::nullopt;
}

// Other processes that have the device open (only those this user may look at).
std::vector<pid_t> Openers(const std::string& canonical) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return found;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == ::getpid())
            continue;
        const std::string fdDir = std::string("/proc/") + entry->d_name + "/fd";
        DIR* fds = ::opendir(fdDir.c_str());
        if (!fds)
            continue;
        while (const dirent* fd = ::readdir(fds)) {
            char target[PATH_MAX];
            const std::string link = fdDir + "/" + fd->d_name;
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            target[n] = '\0';
            if (canonical == target) {
                found.push_back(static_cast<pid_t>(pid));
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    std::sort(found.begin(), found.end());
    return found;
}

bool AnyProcessNamed(const std::string& wanted) {
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return false;
    bool seen = false;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid > 0 && *end == '\0' && ProcessName(static_cast<pid_t>(pid)) == wanted) {
            seen = true;
            break;
        }
    }
    ::closedir(proc);
    return seen;
}

std::string GroupName(gid_t gid) {
    const group* g = ::getgrgid(gid);  // NOLINT(concurrency-mt-unsafe): --check: one thread
    return g ? g->gr_name : std::to_string(gid);
}

std::string UserName(uid_t uid) {
    const passwd* p = ::getpwuid(uid);  // NOLINT(concurrency-mt-unsafe): --check: one thread
    return p ? p->pw_name : std::to_string(uid);
}

// Whether this process runs with the group now, and whether the user is
// listed in it (a member who has not logged in again since being added
// has the second but not the first).
bool ProcessHasGroup(gid_t gid) {
    if (::getegid() == gid)
        return true;
    const int n = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(n, 0)));
    if (n > 0 && ::getgroups(n, groups.data()) == n)
        return std::find(groups.begin(), groups.end(), gid) != groups.end();
    return false;
}

bool UserListedInGroup(gid_t gid) {
    const passwd* p = ::getpwuid(::getuid());  // NOLINT(concurrency-mt-unsafe): --check: one thread
    if (!p)
        return false;
    int n = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    if (::getgrouplist(p->pw_name, p->pw_gid, groups.data(), &n) < 0) {
        groups.resize(static_cast<std::size_t>(n));
        if (::getgrouplist(p->pw_name, p->pw_gid, groups.data(), &n) < 0)
            return false;
    }
    groups.resize(static_cast<std::size_t>(n));
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

std::string Mode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Spelt out with the rest of the report as it is printed.
std::string Quoted(const std::string& reply) {
    return "\"" + reply + "\"";
}

std::string Joined(const std::vector<std::string>& lines, const char* separator) {
    std::string out;
    for (const std::string& line : lines)
        out += (out.empty() ? "" : separator) + line;
    return out;
}

class CReport {
  public:
    void Row(const std::string& label, const std::string& text) {
        m_rows.emplace_back(label, text);
    }
    // The first problem is the verdict; later ones are rows only.
    void Problem(const std::string& reason) {
        if (m_reason.empty())
            m_reason = reason;
    }
    bool HasProblem() const { return !m_reason.empty(); }

    // Every text is spelt out as it goes to the terminal: the modem's
    // answers, device paths and process names are anybody's text.
    void Print(std::ostream& out, const std::string& portName, bool answered) const {
        const std::string port = EscapeControls(portName);
        const std::string reason = EscapeControls(m_reason);
        if (answered && m_reason.empty())
            out << port << ": the modem answers.\n";
        else if (answered)
            out << port << ": the modem answers, but " << reason << "\n";
        else
            out << port << ": no modem answered: " << reason << "\n";
        for (const auto& [label, text] : m_rows) {
            std::string padded = label;
            padded.resize(std::max<std::size_t>(padded.size() + 1, 12), ' ');
            out << "  " << padded << EscapeControls(text) << "\n";
        }
        if (!answered)
            out << "No modem answered on " << port << ": " << reason << "\n";
    }

  private:
    std::vector<std::pair<std::string, std::string>> m_rows;
    std::string m_reason;
};

constexpr const char* kDialoutHint =
    "serial ports usually belong to the group dialout: add your user to it, for example with "
    "'sudo usermod -aG dialout $USER', and log in again";
constexpr const char* kModemManagerHint =
    "ModemManager probes serial modems and holds them while it does: tell it to leave this "
    "device alone (ENV{ID_MM_DEVICE_IGNORE}=\"1\" in a udev rule; the package has an example)";

// True only when the device opens and has no terminal settings; a device
// that does not open (busy, no permission) is left to the checks below.
bool NotATerminal(const char* path) {
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool terminal = ::isatty(fd) == 1;
    ::close(fd);
    return !terminal;
}

// What the file system says about the device; false when it cannot be a
// modem at all.
bool LookAtDevice(const std::string& path, std::string* canonical, CReport& report) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0) {
        report.Row("Device", path + " does not exist");
        report.Problem("no such device: " + path +
                       " (is the modem plugged in and switched on? Serial devices are "
                       "/dev/ttyS*, /dev/ttyUSB* and /dev/ttyACM*; set COM<n>= in [Ports])");
        return false;
    }
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) {
        report.Row("Device", path + " is a link that leads nowhere: " + base::ErrnoText(errno));
        report.Problem("no such device: " + path + " is a broken link");
        return false;
    }
    *canonical = resolved;
    struct stat st {};
    ::stat(resolved, &st);
    const std::string where =
        S_ISLNK(link.st_mode) ? path + " -> " + *canonical : std::string(path);
    if (!S_ISCHR(st.st_mode)) {
        const char* what = S_ISDIR(st.st_mode)   ? "a folder"
                           : S_ISREG(st.st_mode) ? "a regular file"
                                                 : "not a device";
        report.Row("Device", where + " is " + what);
        report.Problem(path + " is not a serial device (it is " + what + ")");
        return false;
    }
    // A character device without terminal settings (/dev/null, /dev/zero) is
    // no port, and whoever has it open is no monitor of it.
    if (NotATerminal(resolved)) {
        report.Row("Device", where + " is a character device without terminal settings");
        report.Problem(path + " is not a serial device (it has no terminal settings)");
        return false;
    }
    report.Row("Device", where + ": a character device, owner " + UserName(st.st_uid) + ", group " +
                             GroupName(st.st_gid) + ", mode " + Mode(st.st_mode));

    if (::access(resolved, R_OK | W_OK) == 0) {
        report.Row("Access", "you may open it");
    } else {
        std::string text = "permission denied";
        if (ProcessHasGroup(st.st_gid)) {
            text += " (the group " + GroupName(st.st_gid) + " may not read and write it)";
        } else if (UserListedInGroup(st.st_gid)) {
            text += ": you are in the group " + GroupName(st.st_gid) +
                    " but this session is not yet; log out and in again";
        } else {
            text += std::string(": ") + kDialoutHint;
        }
        report.Row("Access", text);
        report.Problem("permission denied: " + path);
    }
    return true;
}

// Who else has the device: a lock file and processes that hold it open.
// Returns the running monitor that has it, if one does.
std::optional<pid_t> LookForHolders(const std::string& canonical, CReport& report) {
    std::optional<pid_t> monitor;
    const std::optional<LockHolder> lock = FindLock(canonical);
    if (lock) {
        report.Row("Lock", lock->file + " is held by " + Describe(lock->pid));
        if (ProcessName(lock->pid) == "lumido")
            monitor = lock->pid;
    } else {
        report.Row("Lock", "none");
    }
    const std::vector<pid_t> openers = Openers(canonical);
    std::vector<std::string> names;
    bool modemManager = false;
    for (const pid_t pid : openers) {
        names.push_back(Describe(pid));
        const std::string name = ProcessName(pid);
        modemManager = modemManager || name == "ModemManager";
        if (name == "lumido" && !monitor)
            monitor = pid;
    }
    report.Row("Open by",
               names.empty() ? "no other process that you may see" : Joined(names, ", "));
    if (modemManager) {
        report.Row("Hint", kModemManagerHint);
        report.Problem("ModemManager has the device open; " + std::string(kModemManagerHint));
    } else if (!lock && openers.empty() && AnyProcessNamed("ModemManager")) {
        report.Row("Note", std::string("ModemManager runs; ") + kModemManagerHint);
    }
    // A process that has the device open without a lock (the modem side of
    // a pseudo-terminal, say) is listed, but is a problem only when the
    // opening below fails.
    if (lock && !monitor)
        report.Problem("the device is locked by " + Describe(lock->pid));
    return monitor;
}

// A modem says nothing unasked but a ring or a caller's report, a few dozen
// characters; a port that sends more than this in the listen floods.
constexpr std::size_t kUnaskedLimit = 512;
constexpr auto kListen = std::chrono::seconds(2);

// What arrives before anything is asked, read for a short while: stops as
// soon as it is more than any modem sends unasked.
std::size_t UnaskedInput(CCommControl& comm) {
    std::size_t count = 0;
    const auto deadline = std::chrono::steady_clock::now() + kListen;
    while (count <= kUnaskedLimit) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        comm.WaitForInput(static_cast<int>(left.count()));
        if (comm.InBufferCount() != 0)
            count += comm.Input().size();
    }
    return count;
}

// A register's value as the dial estimate reads it (from where the value
// stands after the echo), from an answer read to its result.
int16_t RegisterOf(CModemCommands& questions, int16_t number) {
    const std::string command = "ATS" + std::to_string(number) + "?";
    return replies::RegisterValue(questions.Ask(command).text, command);
}

// The commands that turn caller ID on, one per family of modem chips, each
// with the question that a modem of the family answers with OK. A modem of
// another family answers ERROR (or nothing, within the bound).
struct CallerIdCommand {
    const char* question;
    const char* turnOn;
};
constexpr CallerIdCommand kCallerIdCommands[] = {
    {"AT+VCID=?", "AT+VCID=1"},
    {"AT#CID=?", "AT#CID=1"},
    {"AT%CCID=?", "AT%CCID=1"},
    {"AT*ID?", "AT*ID1"},
};

// Which caller-ID commands the modem takes, and the InitString that turns
// caller ID on: the first family's that answered.
void AskForCallerId(CPageEngine& engine, CModemCommands& questions, CReport& report) {
    std::vector<std::string> answered, asked;
    const CallerIdCommand* use = nullptr;
    for (const CallerIdCommand& command : kCallerIdCommands) {
        asked.emplace_back(command.question);
        if (!questions.Ask(command.question).Ok())
            continue;
        answered.emplace_back(command.question);
        if (!use)
            use = &command;
    }
    if (!use) {
        report.Row("Caller ID",
                   "no caller ID on this modem (it answers none of " + Joined(asked, ", ") + ")");
        return;
    }
    report.Row("Caller ID", "the modem answers " + Joined(answered, " and "));
    const std::string line = std::string("InitString=") + use->turnOn;
    const std::vector<std::string> sent =
        SplitInitString(LoadLumidoSettings(engine.Profile()).initString);
    const bool set = std::any_of(sent.begin(), sent.end(), [use](const std::string& command) {
        return replies::UpperAscii(command) == use->turnOn;
    });
    report.Row("Turn on", line + (set ? " (set in [Lumido] already)"
                                      : " in [Lumido] of " + engine.Profile().Path() +
                                            " has it report callers"));
}

// "AT", the identity, the registers and the estimate, the line, caller ID.
// The questions are read to their result line, so a late answer is never
// taken for the next question's; the probe is the dial step's own.
// False when nothing came back to "AT".
bool AskTheModem(CPageEngine& engine, CCommControl* comm, CReport& report) {
    CModemCommands questions(comm, engine.GetClock());
    CModem modem(comm, engine.GetClock());
    const CommandAnswer at = questions.Ask("AT");
    if (at.text.empty()) {
        report.Row("Modem", "no answer to \"AT\" within " +
                                std::to_string(CModemCommands::kResultSeconds +
                                               CModemCommands::kLateSeconds) +
                                " seconds");
        report.Problem("no answer to \"AT\" (is the modem switched on, and is this its port?)");
        return false;
    }
    if (!at.Ok()) {
        report.Row("Modem", "\"AT\" got " + Quoted(at.text) + ", not \"OK\"");
        report.Problem(
            "the answer to \"AT\" was not \"OK\" (a wrong device, or not 9600 baud "
            "8N1?)");
    } else {
        report.Row("Modem", "\"AT\" answered \"OK\"");
    }

    std::vector<std::string> identity;
    for (const char* command : {"ATI", "ATI3"}) {
        const std::vector<std::string> lines =
            replies::InformationLines(questions.Ask(command).text, command);
        identity.push_back(std::string(command) + ": " +
                           (lines.empty() ? "(nothing)" : Joined(lines, " / ")));
    }
    report.Row("Identity", Joined(identity, "; "));

    page::DialTimings timings;
    timings.commaSeconds = RegisterOf(questions, 8);
    timings.toneMs = RegisterOf(questions, 11);
    timings.dialToneSeconds = RegisterOf(questions, 6);
    report.Row("Registers", "S6=" + std::to_string(timings.dialToneSeconds) +
                                " s  S8=" + std::to_string(timings.commaSeconds) +
                                " s  S11=" + std::to_string(timings.toneMs) + " ms");

    // The dial string of a Test Dial, shown with the PIN's place marked
    // rather than searched for.
    const page::DialFields fields = engine.FieldsForDial(engine.m_szCardPin.View());
    const std::string dial =
        page::JoinDialString(fields, page::EncodeKeypad(engine.m_szMessage.View()));
    report.Row("Dial string", ShownDialString(engine, dial) + " (a Test Dial)");
    const std::string ringPage = page::EncodeKeypad(page::FormatHeader(engine.GetClock().Now(), 1));
    report.Row("Dial time",
               "about " +
                   std::to_string(
                       page::EstimateDialSeconds(timings, page::JoinDialString(fields, ringPage))) +
                   " s for a ring's page, " +
                   std::to_string(page::EstimateDialSeconds(timings, dial)) +
                   " s for a Test Dial (the line is kept that long before the hang-up)");
    if (fields.number.empty()) {
        report.Row("Pager", "no pager number is set (Number in [Tarvox]; Setup)");
        report.Problem("no pager number is set");
    }

    report.Row("Line", modem.ProbeDialTone() == 1
                           ? "dial tone present"
                           : "no dial tone: voice mail waiting, or the telephone line is not "
                             "connected to the modem");
    // The probe keeps its own timing: what a slow modem still has to say to
    // it comes before the next question.
    questions.Settle();

    AskForCallerId(engine, questions, report);
    std::vector<std::string> late;
    for (const LateAnswer& answer : questions.LateAnswers()) {
        late.push_back(std::string(late.empty() ? "the modem answered " : "") + "command " +
                       std::to_string(answer.number) + " (" + Quoted(answer.command) + ")" +
                       (late.empty() ? " only" : "") + " after " + std::to_string(answer.seconds) +
                       " s");
    }
    if (!late.empty()) {
        report.Row("Late", Joined(late, "; ") + " (the monitor waits up to " +
                               std::to_string(CModemCommands::kResultSeconds +
                                              CModemCommands::kLateSeconds) +
                               " s for each answer of its own commands)");
    }
    return true;
}

// Where the monitor's pages get their PIN from, as an opening finds it.
std::string PinRow(CPageEngine& engine) {
    if (!engine.PinMatters())
        return "not needed: no CreditCardNumber is set (the keyring is not asked)";
    engine.TakePin(engine.Pins().Load());
    const PinAnswer& answer = engine.LoadedPin();
    const std::string fileEntry = "CreditCardPin from " + engine.Profile().Path();
    switch (answer.kind) {
        case PinAnswer::Kind::kPin:
            return answer.fromCredentialFile ? "stored in $CREDENTIALS_DIRECTORY/lumido-pin"
                                             : "stored in the keyring";
        case PinAnswer::Kind::kNone: {
            const std::string where = answer.reason.empty() ? "none in the keyring" : answer.reason;
            if (!engine.m_szCardPin.Empty())
                return fileEntry + " (" + where + ")";
            return "none stored (" + where +
                   "): the monitor asks for it when it opens, or pages without it";
        }
        case PinAnswer::Kind::kUnavailable:
            break;
    }
    return "the keyring could not be read (" + answer.reason + ")" +
           (engine.m_szCardPin.Empty() ? std::string() : "; " + fileEntry + " stands in");
}

}  // namespace

int RunCheck(std::ostream& out, const CheckOptions& options, std::ostream* progress) {
    // The keyring is asked only when the PIN can matter, as the monitor does.
    CPageEngine engine(CPageEngine::PinLater{});
    const int32_t port = engine.GetCommPort();
    const std::string key = "COM" + std::to_string(port);
    CReport report;
    std::unique_ptr<CModemSimulator> simulator;
    std::string path;
    if (options.simulate) {
        simulator = std::make_unique<CModemSimulator>();
        std::string error;
        if (!simulator->Start(&error)) {
            out << "lumido: cannot start the simulated modem: " << error << "\n";
            return 1;
        }
        simulator->SetDialTone(!options.simulateVoiceMail);
        path = simulator->SlavePath();
        report.Row("Port", key + " is the built-in simulated modem on " + path +
                               " (--simulate; [Ports] is not read)");
    } else {
        path = DevicePathForPort(engine.Profile(), port);
        const bool mapped = !engine.Profile().ReadString("Ports", key, "", PATH_MAX).empty();
        report.Row("Port", key + " is " + path +
                               (mapped ? " ([Ports] " + key + " in " + engine.Profile().Path() + ")"
                                       : " (the default: no " + key + "= in [Ports] of " +
                                             engine.Profile().Path() + ")"));
    }
    const std::string name = key + " (" + path + ")";
    for (const std::string& notice : engine.LoadNotices())
        report.Row("Settings", notice);
    for (const std::string& doubt : LoadLumidoSettings(engine.Profile()).doubts)
        report.Row("Settings", doubt);
    report.Row("PIN", PinRow(engine));

    std::string canonical;
    if (!LookAtDevice(path, &canonical, report)) {
        report.Print(out, name, false);
        return 1;
    }
    if (const std::optional<pid_t> monitor = LookForHolders(canonical, report)) {
        report.Problem("a running Lumido monitor (process " + std::to_string(*monitor) +
                       ") watches this port; stop it before checking the modem");
        report.Print(out, name, false);
        return 1;
    }

    CSerialCommControl serial([path](int32_t) { return path; });
    serial.SetCommPort(port);
    serial.SetInputLen(0);
    serial.SetPortOpen(true);
    if (!serial.PortOpen()) {
        report.Row("Opening", serial.FaultText());
        report.Problem(serial.FaultText());
        report.Print(out, name, false);
        return 1;
    }
    report.Row("Ring line", serial.WatchesRingLine()
                                ? "the driver reports the modem's lines: a ring is also seen on "
                                  "the ring indicator"
                                : "the driver reports no modem lines (a pseudo-terminal or a "
                                  "plain adapter): rings are seen from the modem's RING text");

    // Noise would be taken for answers: the identity, the registers and the
    // line would all read from it.
    if (const std::size_t unasked = UnaskedInput(serial); unasked > kUnaskedLimit) {
        report.Row("Modem", "more than " + std::to_string(kUnaskedLimit) +
                                " characters arrived in " + std::to_string(kListen.count()) +
                                " s before anything was asked");
        report.Problem(
            "the port floods: it sends without being asked (line noise, a modem stuck "
            "in data mode, or not a modem)");
        serial.SetPortOpen(false);
        report.Print(out, name, false);
        return 1;
    }
    if (progress) {
        *progress << "lumido: asking the modem on " << EscapeControls(name) << "; this takes "
                  << kCheckTakes << "...\n"
                  << std::flush;
    }
    const bool answered = AskTheModem(engine, &serial, report);
    // A modem that said nothing gets no reset either: it would only cost
    // another silent exchange.
    if (answered)
        CModem(&serial, engine.GetClock()).ResetModem();
    serial.SetPortOpen(false);
    report.Print(out, name, answered);
    return answered ? 0 : 1;
}
