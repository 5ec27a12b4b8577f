// pwkeeper: creates the password files that vexad reads and adds, changes,
// deletes and checks their entries. One run does one action on one file and
// tells the outcome by its exit status.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "HTHostHooks.h"
#include "HTPasswd.h"
#include "HTString.h"
#include "HTTerm.h"
#include "PasswdFile.h"
#include "prompts.h"

namespace {

enum PasswdAction {
    ACTION_NONE = 0,
    ACTION_PASSWD = 1,
    ACTION_CHECK = 2,
    ACTION_ADDUSER = 3,
    ACTION_DELUSER = 4,
    ACTION_CREATE = 5
};

enum ExitStatus {
    STATUS_DONE = 0,
    STATUS_USAGE = 1,         // also a refused name, the end of input, no password to be read
    STATUS_NO_FILE = 2,       // the password file cannot be examined, opened or read
    STATUS_NO_TEMP = 3,       // the temporary file (or the lock) cannot be had
    STATUS_ENTRY = 4,         // the entry is there for -adduser, missing otherwise
    STATUS_NOT_WRITTEN = 5,   // the new file is not as expected; the old one stands
    STATUS_INCORRECT = 6,     // -check: wrong password
    STATUS_EXISTS = 10,       // -create: the file exists
    STATUS_NOT_CREATED = 11   // -create: the file cannot be created
};

const char* const kIntact = "pwkeeper:  Original password file left intact";

[[noreturn]] void usage() {
    fprintf(stderr, "\n%s\n\nUsage:\n\t%s\n\t%s\n\t%s\n\t%s\n\t%s\n\t%s\n\n",
            "Administrative tool for Zent KIV daemon with access authorization.",
            "pwkeeper -adduser pwfile [user [password  [real name & other stuff...]]]",
            "pwkeeper -deluser pwfile [user]", "pwkeeper -passwd  pwfile [user [password]]",
            "pwkeeper -check   pwfile [user [password]]", "pwkeeper -create  pwfile",
            "pwkeeper -allowempty -adduser|-passwd ...   (takes \"\" as the password)");
    exit(STATUS_USAGE);
}

PasswdAction action_of(const char* word) {
    struct Entry { const char* word; PasswdAction action; };
    static const Entry kActions[] = {{"-passwd", ACTION_PASSWD},   {"-check", ACTION_CHECK},
                                     {"-adduser", ACTION_ADDUSER}, {"-deluser", ACTION_DELUSER},
                                     {"-create", ACTION_CREATE}};
    for (const Entry& e : kActions)
        if (strcmp(word, e.word) == 0) return e.action;
    return ACTION_NONE;
}

// What an action takes after its name when more words are given than it
// takes; NULL when their number is right.
const char* words_taken(PasswdAction action, int words) {
    switch (action) {
        case ACTION_CREATE: return words > 2 ? "the password file only" : nullptr;
        case ACTION_DELUSER: return words > 3 ? "the password file and a user name" : nullptr;
        case ACTION_PASSWD:
        case ACTION_CHECK: return words > 4 ? "the password file, a user name and a password" : nullptr;
        default: return nullptr;
    }
}

// Writes a message to standard error; control bytes of the names in it (they
// come from outside) show as '?'.
void complain(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void complain(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    int size = vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0) vsnprintf(text.data(), text.size() + 1, fmt, again);
    va_end(again);
    HTTerm_write(stderr, text.c_str());
}

// The password file's status cannot be read: the reason, and, where
// -create would make the file (no such name, in a directory that is there),
// that it is made with -create.
int no_status(const char* pwfile, int error) {
    const char* slash = strrchr(pwfile, '/');
    const std::string directory = !slash ? "." : slash == pwfile ? "/" : std::string(pwfile, slash);
    struct stat st;
    const bool creatable = error == ENOENT && lstat(pwfile, &st) != 0 && errno == ENOENT &&
                           stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    complain("pwkeeper:  Error: Can't stat password file \"%s\" (%s)%s\n", pwfile, strerror(error),
             creatable ? ": make it first with pwkeeper -create" : "");
    return STATUS_NO_FILE;
}

int refuse_user_name() {
    complain("pwkeeper:  Error: Invalid user name (it holds ':', CR or LF, begins or ends with a blank or "
             "tab, or is longer than %d characters)\n",
             PW_USER_MAX);
    return STATUS_USAGE;
}

// Tells a line of the password file that vexad reads as no record that can
// match; the run goes on.
std::function<void(long, const char*)> warn_unusable_lines(const char* pwfile) {
    return [pwfile](long line, const char* why) {
        complain("pwkeeper:  Warning: Line %ld of password file \"%s\" holds no record vexad can use (%s)\n", line,
                 pwfile, why);
    };
}

int refuse_real_name() {
    complain("pwkeeper:  Error: Invalid real name (it holds CR or LF)\n");
    return STATUS_USAGE;
}

// vexad lets anyone in as a user whose password is empty: a password given
// empty on the command line (a quoting slip, as often as not) is refused
// unless this option comes before the password file.
const char* const kAllowEmpty = "-allowempty";

int refuse_empty_password() {
    complain("pwkeeper:  Error: Empty password refused: with it anyone can log in as the user (give %s "
             "before the password file to allow it)\n",
             kAllowEmpty);
    return STATUS_USAGE;
}

// Said whenever an empty password was written.
void warn_empty_password(const char* user) {
    complain("pwkeeper:  Warning: Empty password: anyone can log in as \"%s\"\n", user);
}

// DES crypt, in which pwkeeper stores passwords, takes eight characters of a
// password: said whenever a longer one was written.
constexpr size_t kDESKeyLength = 8;

void warn_cut_password(const char* user) {
    complain("pwkeeper:  Warning: Password truncated to %zu characters by DES crypt: for \"%s\" only the "
             "first %zu count\n",
             kDESKeyLength, user, kDESKeyLength);
}

// Overwrites a word of the argument list, last character first, so that it
// no longer shows among the process's arguments.
void wipe(char* word) {
    for (size_t i = strlen(word); i > 0; i--) word[i - 1] = '\0';
}

// Asks for the user name while there is none; false when the input ends.
bool ask_user(HTOwnedString& user) {
    while (!user || !*user) {
        user.reset(HTPrompt("Username: ", nullptr));
        if (!user && (feof(stdin) || ferror(stdin))) return false;
    }
    return true;
}

// The password, asked at the terminal twice until both answers agree; false
// when no answer can be read (no terminal: a pipe, a cron job, or its input
// ended). No answer is never taken for the empty password.
bool ask_password(HTOwnedString& password) {
    for (;;) {
        // Asked without echo, and begun with the program's name as every
        // question of it is.
        const std::string asked = std::string(HTPromptLabel) + "Password: ";
        const std::string again = std::string(HTPromptLabel) + "Verify: ";
        HTOwnedString first(HTPromptPasswordOnTerminal(asked.c_str()));
        HTOwnedString second(first ? HTPromptPasswordOnTerminal(again.c_str()) : nullptr);
        if (!second) {
            complain("pwkeeper:  Error: No password given (it is typed at a terminal, or given on "
                     "the command line)\n");
            return false;
        }
        if (strcmp(first.get(), second.get()) == 0) {
            password = std::move(first);
            return true;
        }
        HTAlert("Mismatch, type password again");
    }
}

int create_file(const char* pwfile) {
    struct stat st;
    if (lstat(pwfile, &st) == 0) {
        complain("pwkeeper:  Error: File \"%s\" already exists\n", pwfile);
        return STATUS_EXISTS;
    }
    int fd = open(pwfile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
        complain("pwkeeper:  Error: File \"%s\" already exists\n", pwfile);
        return STATUS_EXISTS;
    }
    if (fd < 0 || close(fd) != 0) {
        complain("pwkeeper:  Error: Couldn't create file \"%s\" (%s)\n", pwfile, strerror(errno));
        return STATUS_NOT_CREATED;
    }
    return STATUS_DONE;
}

// The temporary file while it exists and is this run's: a signal that ends
// the run (an interrupt at a question, for one) removes it first.
std::string temp_in_use;
volatile sig_atomic_t temp_exists = 0;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void remove_temp_and_end(int sig) {
    if (temp_exists) unlink(temp_in_use.c_str());
    signal(sig, SIG_DFL);
    raise(sig);
}

void guard_temp(const std::string& name) {
    temp_in_use = name;
    struct sigaction action {};
    action.sa_handler = remove_temp_and_end;
    sigemptyset(&action.sa_mask);
    for (int sig : kEndingSignals) {
        struct sigaction old {};
        // A signal the caller ignores stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) sigaction(sig, &action, nullptr);
    }
}

// Holds back the ending signals while the temporary file becomes the password
// file, so that no signal removes it once its name is the new file's.
class EndingSignalsHeld {
public:
    EndingSignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : kEndingSignals) sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &saved_);
    }
    ~EndingSignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

private:
    sigset_t saved_;
};

// The writes of the temporary file: whether all went well, and the reason
// of the first that did not.
struct Written {
    bool ok = true;
    int error = 0;
    void note(bool done) {
        if (!done && ok) {
            ok = false;
            error = errno ? errno : EIO;
        }
    }
};

bool put(FILE* fp, const std::string& text) {
    return fwrite(text.data(), 1, text.size(), fp) == text.size();
}

// The state of an editing run: the password file read, the temporary file
// written, and what was met on the way.
struct Edit {
    const char* pwfile;    // as the command line names it
    std::string edited;    // the file edited: where a symbolic link leads
    struct stat old_stat;  // of the password file as it is read
    std::string tmpname;
    FILE* in = nullptr;
    FILE* out = nullptr;
    std::string data;        // the password file's bytes
    PwRecordPlace place;     // the user's record, as the server reads the file
    long long change = 0;    // the new file's size less the old one's
    Written written;

    explicit Edit(const char* name) : pwfile(name) {}

    // Removes the temporary file of a failed run.
    void remove_temp() const {
        if (unlink(tmpname.c_str()) != 0)
            complain("pwkeeper:  Error: Unable to remove temporary file \"%s\" (%s)\n", tmpname.c_str(),
                     strerror(errno));
        temp_exists = 0;
    }

    // Ends a failed run before the new file is complete: closes both files
    // and removes the temporary file.
    int drop(int status) {
        fclose(in);
        fclose(out);
        remove_temp();
        return status;
    }

    // Ends a run whose read failed.
    int read_failed() {
        complain("pwkeeper:  Error: Unable to read password file \"%s\" (%s)\n", pwfile, strerror(errno));
        return drop(STATUS_NO_FILE);
    }
};

// A FIFO, a device or a socket is no password file: its open could wait
// forever and it holds no records. A directory is left to the open or the
// read, which give the system's reason.
bool refuse_kind(const char* pwfile, const struct stat& st) {
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return false;
    complain("pwkeeper:  Error: Unable to open password file \"%s\" (not a regular file)\n", pwfile);
    return true;
}

// Opens and locks the password file and creates the temporary file beside
// it, with the file's owner, group and mode: STATUS_DONE, or the status of
// the failure (nothing is left behind then).
int open_and_lock(Edit& edit) {
    const char* pwfile = edit.pwfile;
    // A symbolic link stays: the file it leads to is edited, with the
    // temporary file and the backup beside that file.
    edit.edited = pw_edited_file(pwfile);
    if (edit.edited.empty() || stat(edit.edited.c_str(), &edit.old_stat) != 0)
        return no_status(pwfile, errno);
    if (refuse_kind(pwfile, edit.old_stat)) return STATUS_NO_FILE;
    // Another editing run on the file ends before this one reads; the lock is
    // held until the program ends.
    const int lock = pw_lock_file(edit.edited.c_str(), [pwfile] {
        complain("pwkeeper:  Waiting for another edit of password file \"%s\" to end\n", pwfile);
    });
    if (lock == -2) {
        complain("pwkeeper:  Error: Unable to lock password file \"%s\" (%s)\n", pwfile, strerror(errno));
        return STATUS_NO_TEMP;
    }
    const int reading = lock < 0 ? -1 : dup(lock);  // its close leaves the lock held
    edit.in = reading < 0 ? nullptr : fdopen(reading, "r");
    if (!edit.in) {
        const int error = errno;
        if (reading >= 0) close(reading);
        complain("pwkeeper:  Error: Unable to open password file \"%s\" (%s)\n", pwfile, strerror(error));
        return STATUS_NO_FILE;
    }
    // The size and bits of the file as it is read.
    if (fstat(fileno(edit.in), &edit.old_stat) != 0) {
        complain("pwkeeper:  Error: Can't stat password file \"%s\" (%s)\n", pwfile, strerror(errno));
        fclose(edit.in);
        return STATUS_NO_FILE;
    }
    edit.tmpname = edit.edited + ".tmp";
    // The name is this run's while it holds the lock.
    guard_temp(edit.tmpname);
    temp_exists = 1;
    edit.out = pw_create_temp(edit.tmpname.c_str(), edit.old_stat.st_mode & 0777);
    if (!edit.out) {
        temp_exists = 0;
        complain("pwkeeper:  Error: Unable to create temporary file \"%s\" (%s)\n", edit.tmpname.c_str(),
                 strerror(errno));
        fclose(edit.in);
        return STATUS_NO_TEMP;
    }
    if (!pw_give_owner(edit.out, edit.old_stat.st_uid, edit.old_stat.st_gid)) {
        complain("pwkeeper:  Error: Unable to give temporary file \"%s\" the owner and group of "
                 "\"%s\" (%s)\n",
                 edit.tmpname.c_str(), pwfile, strerror(errno));
        return edit.drop(STATUS_NO_TEMP);
    }
    return STATUS_DONE;
}

// Reads the password file and finds the user's record in it, as the server
// reads it; lines that hold no record that can match are told.
int find_user_record(Edit& edit, const char* user) {
    if (!pw_read_all(edit.in, &edit.data) || !pw_find_record(edit.data, user, &edit.place,
                                                             warn_unusable_lines(edit.pwfile)))
        return edit.read_failed();
    return STATUS_DONE;
}

// Composes the user's new record, for -adduser and -passwd, into *record
// (asking for the password and the real name that the command line left
// out). -passwd keeps what the old record's line holds after its second
// ':', and its line end.
int compose_record(Edit& edit, PasswdAction action, const char* user, HTOwnedString& password,
                   char** real_words, int real_count, std::string* record) {
    if (!password && !ask_password(password)) return edit.drop(STATUS_USAGE);
    if (getrandom(&HTAA_saltTime, sizeof HTAA_saltTime, 0) != static_cast<ssize_t>(sizeof HTAA_saltTime)) {
        complain("pwkeeper:  Error: No random salt to be had\n%s\n", kIntact);
        return edit.drop(STATUS_NOT_WRITTEN);
    }
    HTOwnedString encrypted(HTAA_encryptPasswd(password.get()));
    if (!encrypted) {
        complain("pwkeeper:  Error: Unable to encrypt the password\n%s\n", kIntact);
        return edit.drop(STATUS_NOT_WRITTEN);
    }
    *record = std::string(user) + ":" + encrypted.get() + ":";
    if (action == ACTION_ADDUSER) {
        if (real_count > 0) {
            for (int i = 0; i < real_count; i++) {
                if (i > 0) *record += ' ';
                *record += real_words[i];
            }
        } else {
            HTOwnedString real_name(HTPrompt("Real name: ", nullptr));
            if (!pw_text_ok(real_name.get())) return edit.drop(refuse_real_name());
            if (real_name) *record += real_name.get();
        }
        *record += '\n';
    } else {
        const PwRecordPlace& at = edit.place;
        *record += edit.data.substr(at.rest, at.end - at.rest);
    }
    if (record->size() > PW_RECORD_MAX) {
        complain("pwkeeper:  Error: Entry for user \"%s\" longer than %zu characters\n", user, PW_RECORD_MAX);
        return edit.drop(STATUS_USAGE);
    }
    return STATUS_DONE;
}

// Brings the new contents to the disk, checks their size against the old
// file's and the change, and puts them in the old file's place, which
// becomes the backup.
int check_size_and_install(Edit& edit) {
    // The new contents reach the disk before they take the old ones' place.
    struct stat new_stat;
    Written& written = edit.written;
    written.note(written.ok && fflush(edit.out) == 0 && fsync(fileno(edit.out)) == 0 &&
                 fstat(fileno(edit.out), &new_stat) == 0);
    written.note(fclose(edit.out) == 0);
    fclose(edit.in);
    if (!written.ok) {  // a full disk, for one
        complain("pwkeeper:  Error: Unable to write temporary file \"%s\" (%s)\n%s\n", edit.tmpname.c_str(),
                 strerror(written.error), kIntact);
        edit.remove_temp();
        return STATUS_NOT_WRITTEN;
    }
    const long long expected = static_cast<long long>(edit.old_stat.st_size) + edit.change;
    const long long size = static_cast<long long>(new_stat.st_size);
    if (size - expected > 1 || expected - size > 1) {
        fprintf(stderr, "%s %lld %s %lld\n%s\n", "pwkeeper:  Error: new file size", size,
                "doesn't match expected", expected, kIntact);
        edit.remove_temp();
        return STATUS_NOT_WRITTEN;
    }

    const std::string bakname = edit.edited + ".bak";
    EndingSignalsHeld held;
    const mode_t mode = edit.old_stat.st_mode & 0777;
    switch (pw_install(edit.edited.c_str(), edit.tmpname.c_str(), bakname.c_str(), mode)) {
    case PW_INSTALLED:
        temp_exists = 0;
        return STATUS_DONE;
    case PW_BACKUP_NOT_REMOVED:
        complain("pwkeeper:  Error: Unable to remove old backup \"%s\" (%s)\n%s\n", bakname.c_str(),
                 strerror(errno), kIntact);
        break;
    case PW_BACKUP_NOT_MADE:
        complain("pwkeeper:  Error: Unable to make backup \"%s\" (%s)\n%s\n", bakname.c_str(),
                 strerror(errno), kIntact);
        break;
    case PW_NOT_REPLACED:
        complain("pwkeeper:  Error: Unable to rename \"%s\" to \"%s\" (%s)\n%s\n", edit.tmpname.c_str(),
                 edit.edited.c_str(), strerror(errno), kIntact);
        break;
    }
    edit.remove_temp();
    return STATUS_NOT_WRITTEN;
}

// -adduser, -passwd and -deluser: the whole new file is written beside the
// old one and takes its place only when it is complete.
int edit_file(PasswdAction action, const char* pwfile, HTOwnedString& user, HTOwnedString& password,
              char** real_words, int real_count) {
    Edit edit(pwfile);
    if (int status = open_and_lock(edit)) return status;
    if (!ask_user(user)) {
        complain("pwkeeper:  Error: No user name given\n");
        return edit.drop(STATUS_USAGE);
    }
    if (!pw_user_name_ok(user.get())) return edit.drop(refuse_user_name());

    if (int status = find_user_record(edit, user.get())) return status;
    const PwRecordPlace& at = edit.place;
    if (at.found == (action == ACTION_ADDUSER)) {
        complain("pwkeeper:  Error: Entry for user \"%s\" %s in password file\n", user.get(),
                 at.found ? "already" : "not found");
        return edit.drop(STATUS_ENTRY);
    }
    // The new record takes the place of the old one, or follows the last
    // line, which is ended first when it has no newline.
    std::string record;
    if (action != ACTION_DELUSER) {
        if (int status = compose_record(edit, action, user.get(), password, real_words, real_count, &record))
            return status;
    }
    const std::string& data = edit.data;
    const size_t from = at.found ? at.start : data.size();
    const size_t to = at.found ? at.end : data.size();
    const std::string ending = !at.found && !data.empty() && data.back() != '\n' ? "\n" : "";
    edit.change = static_cast<long long>(ending.size() + record.size()) - static_cast<long long>(to - from);
    edit.written.note(put(edit.out, data.substr(0, from) + ending + record + data.substr(to)));
    if (int status = check_size_and_install(edit)) return status;
    if (password && !*password) warn_empty_password(user.get());
    if (password && strlen(password.get()) > kDESKeyLength) warn_cut_password(user.get());
    return STATUS_DONE;
}

int check_password(const char* pwfile, HTOwnedString& user, HTOwnedString& password) {
    struct stat st;
    if (stat(pwfile, &st) != 0) return no_status(pwfile, errno);
    if (refuse_kind(pwfile, st)) return STATUS_NO_FILE;
    FILE* fp = HTOpenRegularFile(pwfile);
    if (!fp) {
        complain("pwkeeper:  Error: Unable to open password file \"%s\" (%s)\n", pwfile, strerror(errno));
        return STATUS_NO_FILE;
    }
    std::string data;
    const bool read = pw_read_all(fp, &data);
    const int error = errno;
    fclose(fp);
    if (!read) {
        complain("pwkeeper:  Error: Unable to read password file \"%s\" (%s)\n", pwfile, strerror(error));
        return STATUS_NO_FILE;
    }
    if (!ask_user(user)) {
        complain("pwkeeper:  Error: No user name given\n");
        return STATUS_USAGE;
    }
    if (!pw_user_name_ok(user.get())) return refuse_user_name();
    if (!password && !ask_password(password)) return STATUS_USAGE;
    // What the check below reads, told as an edit tells it.
    PwRecordPlace place;
    pw_find_record(data, user.get(), &place, warn_unusable_lines(pwfile));
    const char* why = nullptr;
    HTPasswdCheck check = HTAA_checkUserPasswd(user.get(), password.get(), pwfile, &why);
    if (check == PW_MATCH) {
        fputs("Correct\n", stdout);
        return STATUS_DONE;
    }
    if (check == PW_NO_USER) {
        complain("pwkeeper:  Error: Entry for user \"%s\" not found in password file\n", user.get());
        return STATUS_INCORRECT;
    }
    if (check == PW_UNCHECKABLE)
        complain("pwkeeper:  Error: The record of user \"%s\" cannot be checked: %s\n", user.get(), why);
    fputs("Incorrect\n", stdout);
    return STATUS_INCORRECT;
}

}  // namespace

int main(int argc, char** argv) {
    // pwkeeper's questions and alerts are its own, not kiv's.
    HTPromptLabel = "pwkeeper: ";
    HTAlertLabel = "pwkeeper:  ";
    // The options come first, in any order, as htpasswd reads them: the
    // action and -allowempty. The first word after them is the password
    // file, then the user, the password and the real name.
    bool allow_empty = false;
    PasswdAction action = ACTION_NONE;
    const char* action_word = nullptr;
    char** word = argv + 1;
    for (; *word && (*word)[0] == '-'; ++word) {
        if (strcmp(*word, kAllowEmpty) == 0) {
            allow_empty = true;
        } else if (action == ACTION_NONE) {
            action = action_of(*word);
            if (action == ACTION_NONE) {
                complain("pwkeeper:  Error: Unknown action \"%s\"\n", *word);
                usage();
            }
            action_word = *word;
        } else {
            break;  // where the password file stands: refused below
        }
    }
    if (action == ACTION_NONE) {
        if (*word) complain("pwkeeper:  Error: Unknown action \"%s\"\n", *word);
        usage();
    }
    const int words = 1 + static_cast<int>(argc - (word - argv));  // the action and what follows the options
    if (words < 2) {
        complain("pwkeeper:  Error: No password file named after %s\n", action_word);
        usage();
    }
    if (word[0][0] == '-') {
        // An option misspelt, given twice or after the file, would name the file.
        complain("pwkeeper:  Error: Password file name \"%s\" begins with '-': options (the action and %s) "
                 "go before the password file; write such a file as ./%s\n",
                 word[0], kAllowEmpty, word[0]);
        usage();
    }
    if (const char* takes = words_taken(action, words)) {
        complain("pwkeeper:  Error: Too many words for %s: it takes %s\n", action_word, takes);
        usage();
    }
    const char* pwfile = word[0];
    if (action == ACTION_CREATE) return create_file(pwfile);

    HTOwnedString password;
    if (words >= 4) {
        password.reset(HTStrDup(word[2], "pwkeeper", "main"));
        wipe(word[2]);
    }
    HTOwnedString user;
    if (words >= 3) user.reset(HTStrDup(word[1], "pwkeeper", "main"));
    // Names that would forge or break a record, and a password that would
    // let anyone in, are refused before any file is touched.
    if (user && *user && !pw_user_name_ok(user.get())) return refuse_user_name();
    if (password && !*password && !allow_empty && action != ACTION_CHECK) return refuse_empty_password();
    char** real_words = word + 3;
    const int real_count = words >= 5 ? words - 4 : 0;
    for (int i = 0; i < real_count; i++)
        if (!pw_text_ok(real_words[i])) return refuse_real_name();

    if (action == ACTION_CHECK) return check_password(pwfile, user, password);
    return edit_file(action, pwfile, user, password, real_words, real_count);
}
