// PasswdFile: safe editing of password files for pwkeeper.
#include "PasswdFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "HTPasswd.h"

namespace {

// Writes all of the bytes, through interruptions and short writes.
bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t done = write(fd, data, size);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

// Copies the file from to the new file to with the permission bits mode and
// makes the copy durable. A copy that fails is removed again.
bool copy_file(const char* from, const char* to, mode_t mode) {
    int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    int out = open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = fchmod(out, mode) == 0;
    char buffer[8192];
    while (ok) {
        ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        ok = write_all(out, buffer, static_cast<size_t>(got));
    }
    ok = ok && fsync(out) == 0;
    ok = close(out) == 0 && ok;
    close(in);  // read only: nothing of the copy depends on it
    if (!ok) unlink(to);  // the run fails either way; a part of a copy is no backup
    return ok;
}

// Makes the names in the directory of path (its entries' renames and links)
// durable. A directory that may not be read (write and search permission
// suffice for an edit) cannot be opened for that and is left to the system.
void sync_directory_of(const char* path) {
    const char* slash = strrchr(path, '/');
    const std::string directory = !slash ? "." : slash == path ? "/" : std::string(path, slash);
    int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

BOOL pw_user_name_ok(const char* name) {
    if (!name || !*name) return NO;
    // The name as the first field of a record, read back as the server reads it.
    const std::string record = std::string(name) + ":x\n";
    PwRecordPlace place;
    return pw_find_record(record, name, &place) && place.found ? YES : NO;
}

BOOL pw_text_ok(const char* text) { return !text || !strpbrk(text, "\r\n") ? YES : NO; }

bool pw_read_all(FILE* fp, std::string* data) {
    data->clear();
    char block[8192];
    size_t got;
    while ((got = fread(block, 1, sizeof block, fp)) > 0) data->append(block, got);
    return !ferror(fp);
}

bool pw_find_record(const std::string& data, const char* user, PwRecordPlace* place,
                    const std::function<void(long line, const char* why)>& unusable) {
    *place = PwRecordPlace();
    if (data.empty()) return true;
    FILE* fp = fmemopen(const_cast<char*>(data.data()), data.size(), "r");
    if (!fp) return false;
    char name[PW_USER_MAX + 1];
    char stored[PW_PASSWD_MAX + 1];
    long line = 1;
    size_t counted = 0;  // lines are counted up to here
    for (;;) {
        const long at = ftell(fp);
        const char* fault = nullptr;
        long rest = -1;
        const int status = read_passwd_record(fp, name, stored, &fault, &rest);
        const size_t start = at < 0 ? data.size() : static_cast<size_t>(at);
        line += std::count(data.begin() + static_cast<long>(counted), data.begin() + static_cast<long>(start), '\n');
        counted = start;
        if (fault && unusable) unusable(line, fault);
        if (status == -1) break;
        if (place->found || status != 2 || strcmp(name, user) != 0) continue;
        place->found = true;
        place->start = start;
        place->text_end = std::min(data.find_first_of("\r\n", start), data.size());
        place->rest = rest < 0 ? place->text_end : std::min(static_cast<size_t>(rest), place->text_end);
        place->end = place->text_end;
        if (place->end < data.size()) place->end += data.compare(place->end, 2, "\r\n") == 0 ? 2 : 1;
    }
    fclose(fp);
    return true;
}

std::string pw_edited_file(const char* pwfile) {
    std::string name = pwfile;
    for (int links = 0; links < 40; links++) {  // the kernel's own limit
        struct stat st;
        if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
        char target[PATH_MAX];
        ssize_t n = readlink(name.c_str(), target, sizeof target);
        if (n < 0) return "";
        if (static_cast<size_t>(n) == sizeof target) {
            errno = ENAMETOOLONG;
            return "";
        }
        const size_t slash = name.rfind('/');
        if (target[0] == '/' || slash == std::string::npos)
            name.assign(target, static_cast<size_t>(n));
        else
            name = name.substr(0, slash + 1) + std::string(target, static_cast<size_t>(n));
    }
    errno = ELOOP;
    return "";
}

int pw_lock_file(const char* pwfile, const std::function<void()>& waiting) {
    bool said = false;
    for (;;) {
        // Opened without waiting: a FIFO put in the file's place never holds the run.
        int fd = open(pwfile, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return -1;
        bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (!locked && errno == EWOULDBLOCK) {  // another run holds it
            if (waiting && !said) {
                waiting();
                said = true;
            }
            do locked = flock(fd, LOCK_EX) == 0;
            while (!locked && errno == EINTR);
        }
        if (!locked) {
            int error = errno;
            close(fd);
            errno = error;
            return -2;
        }
        struct stat held, named;
        if (fstat(fd, &held) == 0 && stat(pwfile, &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return fd;
        close(fd);  // replaced while this run waited: the new file is the one to lock
    }
}

FILE* pw_create_temp(const char* tmpname, mode_t mode) {
    if (unlink(tmpname) != 0 && errno != ENOENT) return nullptr;
    mode_t old_mask = umask(0);
    int fd = open(tmpname, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    umask(old_mask);
    if (fd < 0) return nullptr;
    FILE* fp = fdopen(fd, "w");
    if (!fp) {
        int error = errno;
        close(fd);
        unlink(tmpname);
        errno = error;
    }
    return fp;
}

bool pw_give_owner(FILE* fp, uid_t owner, gid_t group) {
    struct stat st;
    if (fstat(fileno(fp), &st) != 0) return false;
    // Only a change needs the right to make it.
    if (st.st_uid == owner && st.st_gid == group) return true;
    return fchown(fileno(fp), owner, group) == 0;
}

PwInstallResult pw_install(const char* pwfile, const char* tmpname, const char* bakname,
                           mode_t mode) {
    if (unlink(bakname) != 0 && errno != ENOENT) return PW_BACKUP_NOT_REMOVED;
    if (link(pwfile, bakname) != 0 && !copy_file(pwfile, bakname, mode)) return PW_BACKUP_NOT_MADE;
    if (rename(tmpname, pwfile) != 0) return PW_NOT_REPLACED;
    sync_directory_of(pwfile);
    return PW_INSTALLED;
}
