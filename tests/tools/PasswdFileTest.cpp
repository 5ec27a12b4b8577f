#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "PasswdFile.h"
#include "TestUtil.h"

namespace {

ino_t inode_of(const std::string& name) {
    struct stat st;
    return lstat(name.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool exists(const std::string& name) {
    struct stat st;
    return lstat(name.c_str(), &st) == 0;
}

// A directory holding a password file "pw" with the old contents and its
// temporary file "pw.tmp" with the new ones.
class PasswdFileInstall : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.made());
        pw_ = dir_.join("pw");
        tmp_ = dir_.join("pw.tmp");
        bak_ = dir_.join("pw.bak");
        write_file(pw_, "ann:old:\n", 0640);
        write_file(tmp_, "ann:new:\n", 0640);
    }
    TempDir dir_{"vexa-pwfile"};
    std::string pw_, tmp_, bak_;
};

}  // namespace

TEST(PasswdFile, RefusesNamesThatForgeOrBreakRecords) {
    struct Case { const char* name; bool ok; };
    const Case users[] = {{"ann", true},          {"sixteen-chars-ok", true},
                          {"seventeen-chars-x", false}, {"a:b", false},
                          {"x\nroot", false},     {"x\rroot", false},
                          {"Ann Smith", true}};
    for (const auto& c : users) EXPECT_EQ(pw_user_name_ok(c.name), c.ok ? YES : NO) << c.name;
    const Case texts[] = {{"Ann Smith: room 4", true}, {"a\nroot:x:", false}, {"a\rb", false},
                          {"", true}};
    for (const auto& c : texts) EXPECT_EQ(pw_text_ok(c.name), c.ok ? YES : NO) << c.name;
    EXPECT_EQ(pw_text_ok(nullptr), YES);
}

TEST(PasswdFile, ReadsWholeLinesWhateverTheirLength) {
    const std::string longline = std::string(1000, 'x') + "ann:tail:\n";
    FILE* fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    const std::string text = "a:b\n\n" + longline + "last";
    fwrite(text.data(), 1, text.size(), fp);
    rewind(fp);
    std::string line;
    for (const std::string want : {"a:b\n", "\n", longline.c_str(), "last"}) {
        ASSERT_TRUE(pw_read_line(fp, &line));
        EXPECT_EQ(line, want);
    }
    EXPECT_FALSE(pw_read_line(fp, &line));
    fclose(fp);
}

TEST(PasswdFile, MakesANewTemporaryFileWithoutFollowingAnOldOne) {
    TempDir dir("vexa-pwtmp");
    ASSERT_TRUE(dir.made());
    const std::string victim = dir.join("victim"), tmp = dir.join("pw.tmp");
    write_file(victim, "keep me\n", 0644);
    ASSERT_EQ(symlink(victim.c_str(), tmp.c_str()), 0);
    const mode_t mask = umask(022);
    FILE* fp = pw_create_temp(tmp.c_str(), 0606);
    ASSERT_NE(fp, nullptr);
    fputs("new\n", fp);
    EXPECT_EQ(fclose(fp), 0);
    EXPECT_EQ(umask(mask), 022) << "the mask is put back";
    EXPECT_EQ(read_file(victim), "keep me\n");
    struct stat st;
    ASSERT_EQ(lstat(tmp.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0606u) << "exactly the password file's bits";
    EXPECT_EQ(read_file(tmp), "new\n");

    // An old temporary name that cannot be removed is no temporary file.
    const std::string busy = dir.join("busy.tmp");
    ASSERT_EQ(mkdir(busy.c_str(), 0755), 0);
    write_file(busy + "/x", "");
    EXPECT_EQ(pw_create_temp(busy.c_str(), 0600), nullptr);
}

TEST(PasswdFile, EditsTheFileThatALinkLeadsTo) {
    TempDir dir("vexa-pwlink");
    ASSERT_TRUE(dir.made());
    ASSERT_EQ(mkdir(dir.join("real").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.join("other").c_str(), 0755), 0);
    write_file(dir.join("real/pw"), "");
    struct Link { const char* name; std::string to; };
    const Link links[] = {{"other/pw", "../real/pw"},        // from the link's own directory
                          {"chain", dir.join("other/pw")},   // a link to a link
                          {"dangling", "real/nowhere"},      // the missing file is named
                          {"loop1", "loop2"}, {"loop2", "loop1"}};
    for (const Link& l : links) ASSERT_EQ(symlink(l.to.c_str(), dir.join(l.name).c_str()), 0) << l.name;
    struct Case { std::string name; std::string want; };
    const Case cases[] = {
        {dir.join("real/pw"), dir.join("real/pw")},
        {dir.join("other/pw"), dir.join("other/../real/pw")},
        {dir.join("chain"), dir.join("other/../real/pw")},
        {dir.join("dangling"), dir.join("real/nowhere")},
        {dir.join("missing"), dir.join("missing")},
        {dir.join("loop1"), ""},
    };
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_EQ(pw_edited_file(c.name.c_str()), c.want) << c.name;
        if (c.want.empty()) {
            EXPECT_EQ(errno, ELOOP);
        }
    }
}

TEST_F(PasswdFileInstall, KeepsTheOldFileAsALinkAndRenamesTheNewOneOverIt) {
    write_file(bak_, "stale backup\n");
    const ino_t old = inode_of(pw_);
    const ino_t fresh = inode_of(tmp_);
    ASSERT_EQ(pw_install(pw_.c_str(), tmp_.c_str(), bak_.c_str(), 0640), PW_INSTALLED);
    EXPECT_EQ(read_file(pw_), "ann:new:\n");
    EXPECT_EQ(read_file(bak_), "ann:old:\n");
    EXPECT_EQ(inode_of(bak_), old) << "the backup is the old file itself";
    EXPECT_EQ(inode_of(pw_), fresh);
    EXPECT_FALSE(exists(tmp_));
}

TEST_F(PasswdFileInstall, EveryFailedStepLeavesThePasswordFileAsItWas) {
    // The backup name is a directory that cannot be removed.
    ASSERT_EQ(mkdir(bak_.c_str(), 0755), 0);
    write_file(bak_ + "/x", "");
    EXPECT_EQ(pw_install(pw_.c_str(), tmp_.c_str(), bak_.c_str(), 0640), PW_BACKUP_NOT_REMOVED);
    EXPECT_EQ(read_file(pw_), "ann:old:\n");
    EXPECT_TRUE(exists(tmp_));

    // Neither a link nor a copy can be made where the backup should go.
    const std::string nowhere = dir_.join("missing/pw.bak");
    EXPECT_EQ(pw_install(pw_.c_str(), tmp_.c_str(), nowhere.c_str(), 0640), PW_BACKUP_NOT_MADE);
    EXPECT_EQ(read_file(pw_), "ann:old:\n");

    // The new file cannot be renamed into place.
    const std::string other_bak = dir_.join("other.bak");
    const std::string gone = dir_.join("gone.tmp");
    EXPECT_EQ(pw_install(pw_.c_str(), gone.c_str(), other_bak.c_str(), 0640), PW_NOT_REPLACED);
    EXPECT_EQ(read_file(pw_), "ann:old:\n");
    EXPECT_EQ(read_file(other_bak), "ann:old:\n");
}

// The state letter of a process ('S' sleeping, ...), '?' when it is gone.
char process_state(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(") ");
    return paren == std::string::npos ? '?' : stat[paren + 2];
}

TEST_F(PasswdFileInstall, AWaitingRunLocksTheFileThatReplacedTheOneItWaitedFor) {
    const int held = pw_lock_file(pw_.c_str());
    ASSERT_GE(held, 0);
    auto try_lock = [&]() {
        int fd = open(pw_.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        bool got = flock(fd, LOCK_EX | LOCK_NB) == 0;
        close(fd);
        return got;
    };
    EXPECT_FALSE(try_lock());

    // A second run waits for the lock; the first replaces the file and ends.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t waiter = fork();
    ASSERT_GE(waiter, 0);
    if (waiter == 0) {
        close(held);  // the first run's lock is not this one's
        close(report[0]);
        const int fd = pw_lock_file(pw_.c_str());
        struct stat st {};
        const bool ok = fd >= 0 && fstat(fd, &st) == 0;
        const ino_t locked = ok ? st.st_ino : 0;
        _exit(write(report[1], &locked, sizeof locked) == sizeof locked ? 0 : 1);
    }
    close(report[1]);
    for (int tries = 0; tries < 200 && process_state(waiter) != 'S'; tries++) usleep(10000);
    EXPECT_EQ(process_state(waiter), 'S') << "the second run waits";
    ASSERT_EQ(pw_install(pw_.c_str(), tmp_.c_str(), bak_.c_str(), 0640), PW_INSTALLED);
    const ino_t replaced = inode_of(pw_);
    close(held);

    ino_t locked = 0;
    EXPECT_EQ(read(report[0], &locked, sizeof locked), static_cast<ssize_t>(sizeof locked));
    close(report[0]);
    int status = -1;
    EXPECT_EQ(waitpid(waiter, &status, 0), waiter);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(locked, replaced) << "the new file is locked, not the one replaced";

    // A file that cannot be opened is no lock.
    EXPECT_EQ(pw_lock_file(dir_.join("missing").c_str()), -1);
}
