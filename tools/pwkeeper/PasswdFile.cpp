// PasswdFile: safe editing of password files for pwkeeper.
#include "PasswdFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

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
    if (!name || strlen(name) > PW_USER_NAME_MAX) return NO;
    return strpbrk(name, ":\r\n") ? NO : YES;
}

BOOL pw_text_ok(const char* text) { return !text || !strpbrk(text, "\r\n") ? YES : NO; }

bool pw_read_line(FILE* fp, std::string* line) {
    line->clear();
    int ch;
    while ((ch = getc(fp)) != EOF) {
        line->push_back(static_cast<char>(ch));
        if (ch == '\n') break;
    }
    return !line->empty();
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
