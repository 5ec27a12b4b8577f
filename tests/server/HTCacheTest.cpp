/*
 * Tests the proxy cache in four parts. cache_file_name maps an address to a file under CacheRoot.
 * cache_lookup classifies a copy as absent, fresh, stale or not cached, and when a copy is to be
 * fetched it takes a .cache_lock file held with flock. The ProxyCache stream passes a reply to the
 * client while writing it into that lock, then moves it into place with its record or drops it.
 * HTLoadCacheToStream sends a stored copy back. During a refresh the stale copy waits as
 * .cache_tmp, and a 304, a failed load or a dead writer decides whether it returns. CacheTest
 * gives each test a fresh root and pins the request time to now_.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "HTCache.h"
#include "HTCacheInfo.h"
#include "HTCacheInternal.h"
#include "HTConfig.h"
#include "HTDaemon.h"
#include "HTMIME.h"
#include "HTWild.h"
#include "HTAccess.h"
#include "ServerTestUtil.h"
#include "timeutil.h"

namespace {

// Fields default to zero, because these tests read them only after checking found.
struct Record {
    long loadDelay = 0, lastCheck = 0, expires = 0, maxUnused = 0, lastModified = 0;
    bool found = false;
};

Record record_of(const std::string& path) {
    Record r;
    r.found = cif_find_record(path.c_str(), &r.loadDelay, &r.lastCheck, &r.expires, &r.maxUnused, &r.lastModified);
    return r;
}

// Uses lstat, so a symbolic link counts as existing and is not followed.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Sets a file's modification (and access) time to `age` seconds before now.
void age_file(const std::string& path, long age) {
    // Access and modification times are set to the same past moment.
    // FillsInTheExpiryAndCountsTheParts then checks that sending moves only the access time
    // forward.
    struct timeval tv[2];
    gettimeofday(&tv[0], nullptr);
    tv[0].tv_sec -= age;
    tv[1] = tv[0];
    ASSERT_EQ(utimes(path.c_str(), tv), 0) << path;
}

// The HTTP date text of a time, used to build Expires and Last-Modified lines for replies.
std::string http_date(time_t t) { return http_time_string(&t); }
// The form the proxy fills a stored copy's Expires line with.
std::string fixdate(time_t t) {
    // put_http_fixdate returns a pointer just past what it wrote, and the terminating NUL is
    // placed there.
    char text[40];
    *put_http_fixdate(text, t) = '\0';
    return text;
}

// Collects cache_lookup's outputs. lock is non-null only when this lookup took the lock, which the
// test must then close or hand to a ProxyCache.
struct Lookup {
    int result = -1;
    std::string name;  // empty for none
    FILE* lock = nullptr;
    time_t ims = 0;
    time_t expires = 0;
};

// The name cache_lookup returns belongs to the caller: it is copied into the result and freed.
Lookup lookup(const std::string& url) {
    Lookup l;
    char* name = nullptr;
    l.result = cache_lookup(url.c_str(), &name, &l.lock, &l.ims, &l.expires);
    if (name) l.name = name;
    free(name);
    return l;
}

// Feeds a reply to a new ProxyCache in blocks of `block` bytes (0: one
// character at a time) and ends it.
StreamRecord feed(const Lookup& l, const std::string& url, const std::string& reply, size_t block = 4096) {
    StreamRecord client;
    // The stream takes the open lock and the copy's name. ims is the If-Modified-Since time of a
    // refresh, and zero for a new copy.
    HTStream* s = HTProxyCache(new RecordingStream(&client), l.lock, l.name.c_str(), url.c_str(), l.ims);
    EXPECT_STREQ(s->name(), "ProxyCache");
    if (block == 0) {
        for (char c : reply) s->put_character(c);
    } else {
        for (size_t at = 0; at < reply.size(); at += block) {
            std::string piece = reply.substr(at, block);
            s->write(piece.data(), static_cast<int>(piece.size()));
        }
    }
    // Freeing the stream ends the reply. At that point the copy is checked and either put in place
    // with its record or dropped, and the client stream is freed.
    s->free();
    return client;
}

class CacheTest : public ::testing::Test {
protected:
    // Configuration is released at both ends, so a setting that a test changes, such as
    // CacheExpiryCheck or CacheNoConnect, does not carry into the next test.
    void SetUp() override {
        config_release();
        reset_request_records();
        ASSERT_TRUE(root_.made());
        HTDaemonSettings.CacheRoot = strdup(root_.path().c_str());
        now_ = time(nullptr);
        // requestTime is pinned to now_, the moment from which records and expected expiries are
        // computed, so exact equalities hold.
        HTDaemon.requestTime = now_;
        HTDaemon.sigpipeSeen = NO;
        // A client protocol makes the stream pass header lines on.
        // KeepsTheHeadersFromAnOldStyleClient clears it to see the body alone.
        HTReq.clientProtocol = strdup("HTTP/1.0");
    }
    void TearDown() override {
        reset_request_records();
        HTDaemon.sigpipeSeen = NO;
        config_release();
    }
    std::string at(const std::string& rel) const { return root_.join(rel); }

    // A reply that is stored: far expiry, with a body.
    std::string storable(const std::string& body, const std::string& extra = "") const {
        // An expiry one day ahead is well beyond the time margin, and the Content-Length matches
        // the body, so nothing but the test's extra lines can stop the copy from being kept.
        return "HTTP/1.0 200 OK\r\nServer: t\r\nExpires: " + http_date(now_ + 86400) + "\r\n" + extra +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    // Stores a copy of url through the stream and checks that it was kept.
    void store(const std::string& url, const std::string& body) {
        Lookup l = lookup(url);
        ASSERT_EQ(l.result, CACHE_ABSENT) << url;
        feed(l, url, storable(body));
        ASSERT_TRUE(exists(l.name)) << l.name;
    }

    TempDir root_{"vexa-cache"};
    time_t now_ = 0;
};

// ---------------------------------------------------------------------------
// Names

TEST_F(CacheTest, NamesFilesAfterSchemeHostAndPath) {
    struct Case {
        const char* url;
        const char* want;  // below the root; NULL: no cache file
    } cases[] = {
        {"http://Host:8080/dir/", "http/host-8080/dir/.cache_welcome"},
        {"http://host/a/b.html", "http/host/a/b.html"},
        {"http://host", "http/host/.cache_welcome"},
        {"ftp://ftp.host/pub/file.txt", "ftp/ftp.host/pub/file.txt"},
        {"gopher://g.host:70/1/x", "gopher/g.host/1/x"},  // the default port is not written
        {"gopher://g.host:7070/1/x", "gopher/g.host-7070/1/x"},
        // The host and port of the one parse; what does not fit has no copy.
        {"http://H.Host..:080/x", "http/h.host/x"},
        {"http://0x7f.1:8080/x", "http/127.0.0.1-8080/x"},
        {"http://host:1:2/x", nullptr},
        {"http://host:8080:80/x", nullptr},
        {"http://a@b@host/x", nullptr},
        {"http://[::1]:8080/x", nullptr},
        // An ftp type parameter keeps no copy: the copy is named by the path alone.
        {"ftp://ftp.host/pub/file.txt;type=i", nullptr},
        {"ftp://ftp.host/pub/file.txt%3Btype=i", "ftp/ftp.host/pub/file.txt%3Btype%3Di"},
        {"ftp://joe@ftp.host/pub/file.txt", nullptr},
        // An ftp or gopher copy is named after the name its server reads,
        // in one escaped form, whatever the spelling.
        {"ftp://ftp.host/pub/%74.txt", "ftp/ftp.host/pub/t.txt"},
        {"ftp://ftp.host/pub/%7et.txt", "ftp/ftp.host/pub/%7Et.txt"},
        {"ftp://ftp.host/pub/%7Et.txt", "ftp/ftp.host/pub/%7Et.txt"},
        {"ftp://ftp.host/pub/a=b", "ftp/ftp.host/pub/a%3Db"},
        {"ftp://ftp.host/pub/a%3db", "ftp/ftp.host/pub/a%3Db"},
        {"ftp://ftp.host/%70ub/%C5%82", "ftp/ftp.host/pub/%C5%82"},
        {"ftp://ftp.host/pub/x:1", "ftp/ftp.host/pub/x%3A1"},
        {"ftp://ftp.host/pub/x%3a1", "ftp/ftp.host/pub/x%3A1"},
        {"ftp://ftp.host/pub/a%2eb", "ftp/ftp.host/pub/a.b"},
        {"ftp://ftp.host/pub/%2e%2e/x", nullptr},
        {"ftp://ftp.host/pub/x.cache_lock", nullptr},
        {"ftp://ftp.host/pub/x%2Ecache_lock", nullptr},
        {"gopher://g.host/0/%73ecret/a%20b", "gopher/g.host/0/secret/a%20b"},
        {"gopher://g.host/0/secret/a b", "gopher/g.host/0/secret/a%20b"},
        {"gopher://g.host/%30/secret", "gopher/g.host/0/secret"},
        {"gopher://g.host/0/s%0d", nullptr},
        {"http://host/%2e%2e/x", "http/host/%2e%2e/x"},
        {"http://host/a?b", nullptr},
        {"http://host/a/b?", nullptr},
        {"news:comp.lang", nullptr},
        {"file://host/x", nullptr},
        {"http://host/.cache_info", nullptr},
        {"http://host/x.cache_lock", nullptr},
        {"http://host/x.cache_tmp", nullptr},
        {"http://host/.cache_welcome", nullptr},
        // The collector passes over the name of its report wherever it meets it.
        {"http://host/.gc_info", nullptr},
        {"http://host/.gc_info/x", nullptr},
        // Reserved names, dot segments, blanks and colons in any segment.
        {"http://host/.cache_dirindex/x", nullptr},
        {"http://host/a.cache_lock/x", nullptr},
        {"http://host/a.cache_tmp/x", nullptr},
        {"http://host/a\tb/c", nullptr},
        {"http://host/a\x01/c", nullptr},
        {"http://host/x:1", nullptr},
        {"http://host/x:1/y", nullptr},
        {"http://../x", nullptr},
        {"http://./x", nullptr},
        // Only a port's colon becomes '-'; a bare host that looks like one is refused.
        {"http://a-8/x", nullptr},
        {"http://a:8/x", "http/a-8/x"},
        {"http://a:/x", "http/a/x"},  // an empty port is the default one
        {"http://my-host/x", "http/my-host/x"},
        {"http://user:pw@host/x", nullptr},
    };
    // Each address maps to root/scheme/host[-port]/path. The host is lowercased, a non-default
    // port follows '-', and a path ending in '/' or empty gets .cache_welcome. Names that would
    // clash with the cache's own files, and addresses with queries, credentials, dot segments,
    // blanks, colons or control bytes, give null.
    for (const Case& c : cases) {
        HTOwnedString name(cache_file_name(c.url));
        if (c.want)
            EXPECT_EQ(name ? std::string(name.get()) : "(none)", at(c.want)) << HTVisible(c.url);
        else
            EXPECT_EQ(name.get(), nullptr) << HTVisible(c.url) << " -> " << (name ? name.get() : "");
    }
}

// A last segment may be at most 63 characters. At 64 it is refused unless the address ends in '/',
// because the file is then .cache_welcome and the long segment is a directory.
TEST_F(CacheTest, RefusesALastSegmentLongerThanTheLimit) {
    const std::string s63(63, 'x');
    const std::string s64(64, 'x');
    HTOwnedString ok(cache_file_name(("http://host/" + s63).c_str()));
    HTOwnedString refused(cache_file_name(("http://host/" + s64).c_str()));
    EXPECT_NE(ok.get(), nullptr);
    EXPECT_EQ(refused.get(), nullptr);
    // The welcome name counts: a directory of any length may hold it.
    HTOwnedString welcome(cache_file_name(("http://host/" + s64 + "/").c_str()));
    EXPECT_NE(welcome.get(), nullptr);
}

// Sixty-three "/d" segments plus "/x" make 64 segments, the most allowed; one more is refused,
// even as a directory. A single 240-character directory or host is refused too, as is a path of
// twenty 230-character segments.
TEST_F(CacheTest, RefusesDeepAddressesAndLongDirectoryNames) {
    std::string deep = "http://host";
    for (int i = 0; i < 63; ++i) deep += "/d";
    HTOwnedString ok(cache_file_name((deep + "/x").c_str()));  // 64 segments
    EXPECT_NE(ok.get(), nullptr);
    HTOwnedString deeper(cache_file_name((deep + "/d/x").c_str()));
    EXPECT_EQ(deeper.get(), nullptr);
    HTOwnedString welcome(cache_file_name((deep + "/d/").c_str()));
    EXPECT_EQ(welcome.get(), nullptr);
    HTOwnedString long_dir(cache_file_name(("http://host/" + std::string(240, 'l') + "/x").c_str()));
    EXPECT_EQ(long_dir.get(), nullptr);
    HTOwnedString long_host(cache_file_name(("http://" + std::string(240, 'h') + "/x").c_str()));
    EXPECT_EQ(long_host.get(), nullptr);
    std::string wide = "http://host";
    for (int i = 0; i < 20; ++i) wide += "/" + std::string(230, 'w');
    HTOwnedString too_long(cache_file_name((wide + "/x").c_str()));
    EXPECT_EQ(too_long.get(), nullptr);
    // nothing was made on the way
    EXPECT_EQ(lookup(deep + "/d/x").result, CACHE_NOT_CACHED);
    EXPECT_FALSE(exists(at("http")));
}

// Without CacheRoot there is no name, and the lookup reports the address as not cached rather than
// failing.
TEST_F(CacheTest, HasNoNamesWithoutARoot) {
    free(HTDaemonSettings.CacheRoot);
    HTDaemonSettings.CacheRoot = nullptr;
    EXPECT_EQ(cache_file_name("http://host/x"), nullptr);
    EXPECT_EQ(lookup("http://host/x").result, CACHE_NOT_CACHED);
}

TEST_F(CacheTest, FollowsTheNoCachingAndCacheOnlyTemplates) {
    HTDaemonSettings.NoCaching = HTList_new();
    HTList_addObject(HTDaemonSettings.NoCaching, HTPattern_new("http://private/*"));
    EXPECT_FALSE(should_cache("http://private/x"));
    EXPECT_TRUE(should_cache("http://public/x"));
    HTDaemonSettings.CacheOnly = HTList_new();
    HTList_addObject(HTDaemonSettings.CacheOnly, HTPattern_new("http://public/*"));
    HTList_addObject(HTDaemonSettings.CacheOnly, HTPattern_new("http://private/*"));
    EXPECT_TRUE(should_cache("http://public/x"));
    EXPECT_FALSE(should_cache("http://private/x"));
    EXPECT_FALSE(should_cache("http://other/x"));
    EXPECT_EQ(lookup("http://other/x").result, CACHE_NOT_CACHED);
}

// ---------------------------------------------------------------------------
// Size codes

TEST(HTCacheSize, EncodesAndDecodesKilobytes) {
    // The cases place the bands. Up to 99 KB a code is the kilobytes plus one. From 100 to 999 KB
    // there is one code per 10 KB from 100, so 150 KB gives 105. From 1000 to 4999 KB there is one
    // per 100 KB from 200, so 2048 KB gives 210. From 5000 to 9999 KB there is one per 1000 KB
    // from 250. Anything from 10000 KB up gives 255.
    struct Case {
        long long bytes;
        int code;
    } cases[] = {
        {0, 1},          {1023, 1},      {1024, 2},       {99 * 1024, 100},   {100 * 1024, 100},
        {150 * 1024, 105}, {999 * 1024, 189}, {2048 * 1024, 210}, {4999 * 1024LL, 239}, {5000 * 1024LL, 250},
        {9999 * 1024LL, 254}, {20LL << 20, 255}, {5LL << 40, 255},
    };
    for (const Case& c : cases) EXPECT_EQ(cache_size_code(c.bytes), c.code) << c.bytes;
    struct Back {
        int code;
        int kilobytes;
    } back[] = {{0, 0}, {1, 1}, {99, 99}, {100, 100}, {105, 150}, {189, 990}, {210, 2000}, {250, 5000},
                {254, 9000}, {255, 10000}, {300, 10000}};
    // Decoding gives the low end of a band, so 189 reads as 990 KB although 999 KB encoded to it.
    // Codes past 255 read as 10000.
    for (const Back& b : back) EXPECT_EQ(cache_size_from_code(b.code), b.kilobytes) << b.code;
}

// ---------------------------------------------------------------------------
// Lookup and locks

TEST_F(CacheTest, TakesTheLockOfANewCopyAndMakesItsDirectories) {
    // The lookup makes the directories http/host-8080/dir and creates name plus .cache_lock,
    // returning that file open as the lock.
    Lookup l = lookup("http://Host:8080/dir/");
    ASSERT_EQ(l.result, CACHE_ABSENT);
    EXPECT_EQ(l.name, at("http/host-8080/dir/.cache_welcome"));
    ASSERT_NE(l.lock, nullptr);
    struct stat st;
    ASSERT_EQ(stat((l.name + ".cache_lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~0u & 0644u);
    ASSERT_EQ(stat(at("http/host-8080/dir").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // A second child finds the lock held and serves without the cache.
    Lookup second = lookup("http://Host:8080/dir/");
    EXPECT_EQ(second.result, CACHE_NOT_CACHED);
    EXPECT_TRUE(second.name.empty());
    fclose(l.lock);
}

// A writer holds its lock with flock as long as it lives. A lock nobody
// holds is one whose writer was killed mid-copy: broken by the next lookup
// whatever its age, empty or holding part of a copy. A held one is never
// broken, however old.
TEST_F(CacheTest, BreaksALockNobodyHoldsAndNoOther) {
    const std::string url = "http://host/locked";
    Lookup first = lookup(url);
    ASSERT_EQ(first.result, CACHE_ABSENT);
    // Closing the descriptor releases the flock, which is exactly what a writer's death does.
    fclose(first.lock);  // the writer is gone before it wrote a byte
    const std::string lock = first.name + ".cache_lock";
    struct Case {
        const char* why;
        const char* left;  // what the dead writer left in its lock
        long age;
    };
    const Case cases[] = {
        {"empty, just made", "", 0},
        {"empty, young", "", 60},
        {"part of a copy, young", "HTTP/1.0 200 OK\r\nContent-Length: 99\r\n\r\npart", 60},
        {"part of a copy, older than the lock time-out", "HTTP/1.0 200 OK\r\n",
         HTDaemonSettings.CacheLockTimeout + 60},
    };
    for (const Case& c : cases) {
        write_file(lock, c.left);
        // Age 0 keeps the fresh modification time, so the lock is broken for being unheld, not for
        // being old.
        if (c.age) age_file(lock, c.age);
        Lookup again = lookup(url);
        EXPECT_EQ(again.result, CACHE_ABSENT) << c.why;
        ASSERT_NE(again.lock, nullptr) << c.why;
        struct stat st;
        ASSERT_EQ(stat(lock.c_str(), &st), 0) << c.why;
        EXPECT_EQ(st.st_size, 0) << c.why;  // a new lock, this lookup's
        fclose(again.lock);
    }

    // Held by a live writer, young or old.
    for (long age : {0L, HTDaemonSettings.CacheLockTimeout + 60}) {
        write_file(lock, "part");
        if (age) age_file(lock, age);
        // A separate open of the file taking LOCK_EX plays a live writer. flock locks belong to
        // the open file, so this process's own lookup still finds it held.
        int fd = open(lock.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(flock(fd, LOCK_EX), 0);
        // A held lock is neither broken nor rewritten: the lookup serves without the cache, and
        // the content stays "part" at every age.
        EXPECT_EQ(lookup(url).result, CACHE_NOT_CACHED) << age;
        EXPECT_EQ(read_file(lock), "part") << age;
        EXPECT_FALSE(remove_left_lock(lock.c_str())) << age;
        EXPECT_TRUE(exists(lock)) << age;
        close(fd);
    }

    // The collector's rule is the same one.
    EXPECT_TRUE(remove_left_lock(lock.c_str()));
    EXPECT_FALSE(exists(lock));
    // A second call finds nothing to remove, and null is refused.
    EXPECT_FALSE(remove_left_lock(lock.c_str()));
    EXPECT_FALSE(remove_left_lock(nullptr));
}

// lock_left_behind reports an existing lock file that nobody holds, without removing it. It is
// false for a missing file, for a directory and for null.
TEST_F(CacheTest, TellsALockItsWriterLeftFromOneBeingWritten) {
    Lookup l = lookup("http://host/partial");
    ASSERT_EQ(l.result, CACHE_ABSENT);
    const std::string lock = l.name + ".cache_lock";
    ASSERT_GE(fputs("part of a copy", l.lock), 0);
    fflush(l.lock);
    EXPECT_FALSE(lock_left_behind(lock.c_str()));  // its writer holds it
    fclose(l.lock);                                // the writer is gone
    EXPECT_TRUE(lock_left_behind(lock.c_str()));
    EXPECT_TRUE(exists(lock));
    EXPECT_FALSE(lock_left_behind((l.name + ".none.cache_lock").c_str()));
    EXPECT_FALSE(lock_left_behind(root_.path().c_str()));  // no file
    EXPECT_FALSE(lock_left_behind(nullptr));
}

TEST_F(CacheTest, ServesAFreshCopyAndRefreshesAStaleOne) {
    const std::string url = "http://host/page";
    store(url, "hello");
    const std::string name = at("http/host/page");
    Record r = record_of(name);
    ASSERT_TRUE(r.found);

    // A copy within its expiry is served from disk: with no lock, with the record's expiry, and
    // with HTReq.fromCache set.
    Lookup fresh = lookup(url);
    EXPECT_EQ(fresh.result, CACHE_FRESH);
    EXPECT_EQ(fresh.name, name);
    EXPECT_EQ(fresh.lock, nullptr);
    EXPECT_EQ(fresh.expires, r.expires);
    EXPECT_TRUE(HTReq.fromCache);

    struct Case {
        const char* why;
        long expires;
        long lastCheck;
        long lastModified;
        BOOL noCache;
        time_t wantIms;
    };
    // Each case makes the copy stale in a different way. The expected If-Modified-Since time is
    // the record's lastModified when that is non-zero, and otherwise its lastCheck.
    const long margin = HTDaemonSettings.CacheTimeMargin;
    const Case cases[] = {
        {"expires within the margin", now_ + margin, now_, 1000, NO, 1000},
        {"checked a refresh interval ago", now_ + 86400, now_ - 1200000, 0, NO, now_ - 1200000},
        {"client asked for no-cache", now_ + 86400, now_, 2000, YES, 2000},
    };
    for (const Case& c : cases) {
        // A new line for the same name overrides the older record, so each case sees only its own
        // values.
        ASSERT_TRUE(cif_append_record(name.c_str(), 1, c.lastCheck, c.expires, 0, c.lastModified));
        HTReq.noCache = c.noCache;
        HTReq.fromCache = NO;
        Lookup stale = lookup(url);
        EXPECT_EQ(stale.result, CACHE_STALE) << c.why;
        EXPECT_EQ(stale.ims, c.wantIms) << c.why;
        EXPECT_NE(stale.lock, nullptr) << c.why;
        EXPECT_FALSE(HTReq.fromCache) << c.why;
        // While a refresh runs, the stale copy waits as .cache_tmp, and its own name is absent
        // until the refresh ends.
        EXPECT_FALSE(exists(name)) << c.why;
        EXPECT_EQ(read_file(name + ".cache_tmp").substr(0, 15), "HTTP/1.0 200 OK") << c.why;
        // Put things back as a 404 refresh would leave them, minus the lock.
        if (stale.lock) fclose(stale.lock);
        ASSERT_EQ(unlink((name + ".cache_lock").c_str()), 0);
        ASSERT_EQ(rename((name + ".cache_tmp").c_str(), name.c_str()), 0);
    }
}

// A copy on disk with no record in .cache_info is stale. With no date to send, its
// If-Modified-Since time is zero.
TEST_F(CacheTest, ACopyWithoutARecordIsStale) {
    ASSERT_EQ(mkdir(at("http").c_str(), 0775), 0);
    ASSERT_EQ(mkdir(at("http/host").c_str(), 0775), 0);
    write_file(at("http/host/x"), "HTTP/1.0 200 OK\r\n\r\nold");
    Lookup l = lookup("http://host/x");
    EXPECT_EQ(l.result, CACHE_STALE);
    EXPECT_EQ(l.ims, 0);
    if (l.lock) fclose(l.lock);
}

// With CacheExpiryCheck off, even a copy without a record is fresh and is reported with expiry 0,
// which the sender turns into a notice line.
TEST_F(CacheTest, ServesAnyCopyWhenExpiryCheckingIsOff) {
    ASSERT_EQ(mkdir(at("http").c_str(), 0775), 0);
    ASSERT_EQ(mkdir(at("http/host").c_str(), 0775), 0);
    write_file(at("http/host/x"), "HTTP/1.0 200 OK\r\n\r\nold");
    HTDaemonSettings.CacheExpiryCheck = NO;
    Lookup l = lookup("http://host/x");
    EXPECT_EQ(l.result, CACHE_FRESH);
    EXPECT_EQ(l.expires, 0);
    EXPECT_TRUE(HTReq.fromCache);
    // Pragma no-cache still forces the record to be consulted.
    HTReq.noCache = YES;
    Lookup forced = lookup("http://host/x");
    EXPECT_EQ(forced.result, CACHE_STALE);
    if (forced.lock) fclose(forced.lock);
}

// With CacheNoConnect nothing can be fetched. An absent copy is reported as not cached and no
// directory is made, while a stale copy is served as it is: with no lock and no backup, and with
// fromCache set.
TEST_F(CacheTest, MakesNoLocksWithoutOutsideConnections) {
    HTDaemonSettings.CacheNoConnect = YES;
    EXPECT_EQ(lookup("http://host/absent").result, CACHE_NOT_CACHED);
    EXPECT_FALSE(exists(at("http")));

    HTDaemonSettings.CacheNoConnect = NO;
    store("http://host/old", "x");
    const std::string name = at("http/host/old");
    // An expiry ten seconds in the past makes the stored copy stale.
    ASSERT_TRUE(cif_append_record(name.c_str(), 1, now_, now_ - 10, 0, 0));
    HTDaemonSettings.CacheNoConnect = YES;
    Lookup l = lookup("http://host/old");
    EXPECT_EQ(l.result, CACHE_STALE);
    EXPECT_EQ(l.lock, nullptr);
    EXPECT_EQ(l.ims, 0);
    EXPECT_TRUE(HTReq.fromCache);
    EXPECT_TRUE(exists(name));
    EXPECT_FALSE(exists(name + ".cache_tmp"));
    EXPECT_FALSE(exists(name + ".cache_lock"));
}

// Looking up ftp/host/a/b needs ftp/host/a to be a directory. The copy already there moves to
// a/.cache_dirindex with its record's expiry and check time, and a later lookup of a serves it
// from that file.
TEST_F(CacheTest, TurnsAFileIntoADirectoryKeepingItsCopyAndRecord) {
    store("ftp://host/a", "first");
    Record before = record_of(at("ftp/host/a"));
    ASSERT_TRUE(before.found);

    Lookup deeper = lookup("ftp://host/a/b");
    ASSERT_EQ(deeper.result, CACHE_ABSENT);
    EXPECT_EQ(deeper.name, at("ftp/host/a/b"));
    fclose(deeper.lock);
    EXPECT_TRUE(is_dir(at("ftp/host/a")));
    EXPECT_NE(read_file(at("ftp/host/a/.cache_dirindex")).find("first"), std::string::npos);
    EXPECT_FALSE(exists(at("ftp/host/a.cache_tmp")));
    Record moved = record_of(at("ftp/host/a/.cache_dirindex"));
    ASSERT_TRUE(moved.found);
    EXPECT_EQ(moved.expires, before.expires);
    EXPECT_EQ(moved.lastCheck, before.lastCheck);

    Lookup again = lookup("ftp://host/a");
    EXPECT_EQ(again.result, CACHE_FRESH);
    EXPECT_EQ(again.name, at("ftp/host/a/.cache_dirindex"));
}

// A FIFO where the scheme directory belongs makes mkdir fail. The lookup logs the failure and
// falls back to no cache rather than touching the FIFO.
TEST_F(CacheTest, ServesWithoutTheCacheWhenADirectoryCannotBeMade) {
    ASSERT_EQ(mkfifo(at("http").c_str(), 0644), 0);  // neither file nor directory: left alone
    ErrorLogCapture log;
    Lookup l = lookup("http://host/x/y");
    EXPECT_EQ(l.result, CACHE_NOT_CACHED);
    EXPECT_TRUE(l.name.empty());
    EXPECT_NE(log.text().find("mkdir failed"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The ProxyCache stream

TEST_F(CacheTest, StoresAReplyWithThePlaceholderAndAppendsItsRecord) {
    const std::string url = "http://host/doc.html";
    const std::string body(5000, 'b');
    const std::string reply = storable(body, "Last-Modified: " + http_date(now_ - 3600) + "\r\n");
    // Whole blocks, seven-byte pieces and single characters must all give the same stored file, so
    // header parsing cannot rely on a line arriving in one write.
    for (size_t block : {size_t{4096}, size_t{7}, size_t{0}}) {
        SCOPED_TRACE(block);
        const std::string name = at("http/host/doc.html");
        // Removing the previous round's copy makes the lookup report it absent again.
        unlink(name.c_str());
        HTReq.exitCode = 0;
        Lookup l = lookup(url);
        ASSERT_EQ(l.result, CACHE_ABSENT);
        StreamRecord client = feed(l, url, reply, block);
        EXPECT_EQ(client.frees, 1);

        std::string stored = read_file(name);
        size_t expires_at = reply.find("Expires: ");
        // The stored header has its Expires line replaced by the fixed placeholder, which the
        // sender fills in. Everything else is byte for byte what the origin sent.
        std::string want = reply.substr(0, expires_at) + "Expires: Will-be-filled-out-by-cache-proxy\r\n" +
                           reply.substr(reply.find("\r\n", expires_at) + 2);
        EXPECT_EQ(stored, want);
        EXPECT_EQ(client.data, reply);  // the origin's own Expires line
        EXPECT_FALSE(exists(name + ".cache_lock"));
        // The record keeps the origin's expiry and Last-Modified, a lastCheck no earlier than the
        // request, and CacheUnused as maxUnused. The exit code is the size code of the stored
        // bytes, while contentLength counts the body alone.
        Record r = record_of(name);
        ASSERT_TRUE(r.found);
        EXPECT_EQ(r.expires, now_ + 86400);
        EXPECT_EQ(r.lastModified, now_ - 3600);
        EXPECT_GE(r.lastCheck, now_);
        EXPECT_EQ(r.maxUnused, HTDaemonSettings.CacheUnused);
        EXPECT_EQ(HTReq.cachedBytes, static_cast<long long>(want.size()));
        EXPECT_EQ(HTReq.exitCode, cache_size_code(static_cast<long long>(want.size())));
        EXPECT_EQ(HTReply.contentLength, static_cast<long long>(body.size()));
    }
}

// An expiry far ahead reads back as the same moment wherever it goes: to the
// client of the fetch, into the record, and to a later client of the copy.
TEST_F(CacheTest, AFarExpiryKeepsItsCentury) {
    const std::string url = "http://host/far";
    const std::string name = at("http/host/far");
    const time_t far = 3755375999;  // Fri, 31 Dec 2088 23:59:59 GMT
    const std::string reply =
        "HTTP/1.0 200 OK\r\nExpires: Fri, 31 Dec 2088 23:59:59 GMT\r\nContent-Length: 4\r\n\r\nfar\n";
    Lookup l = lookup(url);
    ASSERT_EQ(l.result, CACHE_ABSENT);
    StreamRecord first = feed(l, url, reply);
    EXPECT_EQ(first.data, reply);
    EXPECT_EQ(record_of(name).expires, far);

    Lookup again = lookup(url);
    ASSERT_EQ(again.result, CACHE_FRESH);
    EXPECT_EQ(again.expires, far);
    StreamRecord later;
    FILE* fp = fopen(name.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    HTStream* target = new RecordingStream(&later);
    // The sender fills the placeholder from the expiry that the lookup read out of the record.
    ASSERT_TRUE(HTLoadCacheToStream(fp, target, again.expires));
    fclose(fp);
    target->free();
    const size_t at_line = later.data.find("Expires: ");
    ASSERT_NE(at_line, std::string::npos) << later.data;
    // The offset 9 is the length of "Expires: ". The value is read up to its CRLF and must parse
    // back to the same second.
    std::string value = later.data.substr(at_line + 9, later.data.find("\r\n", at_line) - at_line - 9);
    EXPECT_EQ(parse_http_time(value.data()), far) << value;
    EXPECT_EQ(later.data.size(), read_file(name).size());  // the slot keeps its 44 bytes
}

// The collector reads and rewrites a directory under its lock. A copy
// finished meanwhile must not show up there without its record, or the
// collector takes it for a stray file and removes it.
TEST_F(CacheTest, PutsANewCopyInPlaceOnlyWithItsRecord) {
    const std::string url = "http://host/racing.html";
    const std::string name = at("http/host/racing.html");
    Lookup l = lookup(url);
    ASSERT_EQ(l.result, CACHE_ABSENT);
    const std::string directory = at("http/host");
    // The parent holds the directory lock as the collector would, and st gives the inode on which
    // the child is expected to wait.
    int held = cif_lock_directory(directory.c_str());
    ASSERT_GE(held, 0);
    struct stat st;
    ASSERT_EQ(fstat(held, &st), 0);
    const std::string reply = storable("racing body");
    // The child finishes the copy and must then wait for the directory lock before the copy and
    // its record can go in place.
    pid_t child = fork();
    if (child == 0) {
        close(held);  // the lock belongs to the parent's descriptor alone
        feed(l, url, reply);
        // The child exits 0 only if, once it is unblocked, the copy and its record are both there.
        _exit(exists(name) && record_of(name).found ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    fclose(l.lock);  // the child's copy of it finishes the copy
    bool waiting = false;
    // Polls up to 400 times at 25 ms intervals, about ten seconds, until the child is seen blocked
    // on that inode's lock.
    for (int i = 0; i < 400 && !waiting; ++i) {
        waiting = waits_for_lock(child, st.st_ino);
        if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(waiting);
    // What a collector holding the lock sees: a copy still being written.
    EXPECT_FALSE(exists(name) && !record_of(name).found) << "copy in place without its record";
    EXPECT_TRUE(exists(name + ".cache_lock"));
    // Releasing the directory lock lets the child put the copy and record in place and exit.
    close(held);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(exists(name));
    EXPECT_TRUE(record_of(name).found);
    EXPECT_FALSE(exists(name + ".cache_lock"));
}

// Each reply reaches the client unchanged and freed once, but it must leave no copy, no lock and a
// zero exit code, whether it arrives in blocks or a character at a time.
TEST_F(CacheTest, PassesOnWithoutStoringWhatMayNotBeShared) {
    struct Case {
        const char* why;
        std::string reply;
    };
    // Every case that can carry it gets a far expiry, so some other feature of the reply is what
    // stops it from being stored.
    const std::string far = "Expires: " + http_date(now_ + 86400) + "\r\n";
    const Case cases[] = {
        {"expires within the margin", "HTTP/1.0 200 OK\r\nExpires: " + http_date(now_ + 60) + "\r\nX: y\r\n\r\nbody"},
        {"unreadable expiry", "HTTP/1.0 200 OK\r\nExpires: 0\r\n\r\nbody"},
        {"no expiry and no default", "HTTP/1.0 200 OK\r\nServer: t\r\n\r\nbody"},
        {"not found", "HTTP/1.0 404 Not Found\r\n" + far + "\r\nnope"},
        {"no status line", "<HTML>old style</HTML>\n"},
        {"sets a cookie", "HTTP/1.0 200 OK\r\n" + far + "Set-Cookie: id=42\r\n\r\nbody"},
        {"sets a cookie of the second kind", "HTTP/1.0 200 OK\r\n" + far + "set-cookie2: id=42; Version=1\r\n\r\nbody"},
        // A status line that does not fit is no 200, whatever a number
        // read past its rule would say.
        {"a code with a sign", "HTTP/1.0 +200 OK\r\n" + far + "\r\nbody"},
        {"two blanks before the code", "HTTP/1.0  200 OK\r\n" + far + "\r\nbody"},
        {"a code of four digits", "HTTP/1.0 0200 OK\r\n" + far + "\r\nbody"},
        {"a code run into its reason", "HTTP/1.0 200OK\r\n" + far + "\r\nbody"},
        {"another protocol", "ICY 200 OK\r\n" + far + "\r\nbody"},
        {"private", "HTTP/1.0 200 OK\r\n" + far + "Cache-Control: max-age=60, Private\r\n\r\nbody"},
        {"no-store", "HTTP/1.0 200 OK\r\n" + far + "cache-control: no-store\r\n\r\nbody"},
        {"no-cache", "HTTP/1.0 200 OK\r\n" + far + "Cache-Control: public, NO-CACHE\r\n\r\nbody"},
        {"no-cache of a field", "HTTP/1.0 200 OK\r\n" + far + "Cache-Control: no-cache=\"Set-Cookie\"\r\n\r\nbody"},
        {"max-age 0", "HTTP/1.0 200 OK\r\n" + far + "Cache-Control: max-age=0\r\n\r\nbody"},
        {"s-maxage 0", "HTTP/1.0 200 OK\r\n" + far + "Cache-Control: max-age=600,s-maxage = 00\r\n\r\nbody"},
        {"max-age not a number", "HTTP/1.0 200 OK\r\n" + far + "Cache-Control: max-age=soon\r\n\r\nbody"},
        // A lifetime is digits alone: any other number gives none to keep
        // a copy by.
        {"max-age with a sign", "HTTP/1.0 200 OK\r\n" + far + "Cache-Control: max-age=+5000\r\n\r\nbody"},
        {"max-age with a letter after it", "HTTP/1.0 200 OK\r\n" + far + "Cache-Control: max-age=5000x\r\n\r\nbody"},
        {"pragma no-cache", "HTTP/1.0 200 OK\r\n" + far + "Pragma: no-cache\r\n\r\nbody"},
        // Every such line is read whole, however long, with its continuation lines.
        {"private after 256 bytes", "HTTP/1.0 200 OK\r\n" + far + "Cache-Control: max-age=3600, x-pad=" +
                                        std::string(300, 'p') + ", private\r\n\r\nbody"},
        {"no-store on a continuation line",
         "HTTP/1.0 200 OK\r\n" + far + "Cache-Control: max-age=3600,\r\n\tno-store\r\nX: y\r\n\r\nbody"},
        {"pragma no-cache after 256 bytes",
         "HTTP/1.0 200 OK\r\n" + far + "Pragma: x-" + std::string(300, 'p') + ", no-cache\r\n\r\nbody"},
        {"varies", "HTTP/1.0 200 OK\r\n" + far + "Vary: Accept-Language\r\n\r\nbody"},
        {"varies on anything", "HTTP/1.0 200 OK\r\n" + far + "vary: *\r\n\r\nbody"},
        {"header section cut short", "HTTP/1.0 200 OK\r\n" + far + "X: y\r\n"},
        // A length that is not digits alone, or lengths that disagree:
        // the body may be cut anywhere.
        {"length with letters", "HTTP/1.0 200 OK\r\n" + far + "Content-Length: 5abc\r\n\r\nhello"},
        {"two lengths in a line", "HTTP/1.0 200 OK\r\n" + far + "Content-Length: 5, 6\r\n\r\nhello"},
        {"signed length", "HTTP/1.0 200 OK\r\n" + far + "Content-Length: +5\r\n\r\nhello"},
        {"lengths that disagree", "HTTP/1.0 200 OK\r\n" + far + "Content-Length: 6\r\nContent-Length: 5\r\n\r\nhello"},
        // Another framing than the body as it came.
        {"transfer coding", "HTTP/1.1 200 OK\r\n" + far + "Transfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n"},
        // A quoted string left open hides what follows it from this reader
        // alone.
        {"private after an open quote", "HTTP/1.0 200 OK\r\n" + far + "Cache-Control: x-note=\"open, private\r\n\r\nbody"},
        // A header section the reader refuses: a client may read it otherwise.
        {"a blank before the colon", "HTTP/1.0 200 OK\r\n" + far + "Cache-Control : private\r\n\r\nbody"},
        {"a TAB before the colon", "HTTP/1.0 200 OK\r\n" + far + "Vary\t: Cookie\r\n\r\nbody"},
        {"transfer coding, a blank before the colon",
         "HTTP/1.1 200 OK\r\n" + far + "Transfer-Encoding : chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n"},
        {"a line of blanks before a field", "HTTP/1.0 200 OK\r\n" + far + " \r\nCache-Control: private\r\n\r\nbody"},
        {"a continuation of no field", "HTTP/1.0 200 OK\r\n Cache-Control: private\r\n" + far + "\r\nbody"},
    };
    // In blocks, and a character at a time.
    for (const size_t block : {size_t{4096}, size_t{0}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(block ? "in blocks" : "a character at a time");
            // exitCode is reset each round, because a stored copy would have set it to a size
            // code.
            HTReq.exitCode = 0;
            // The same address each time: a case that left a copy or a lock would make the next
            // lookup fail its absent check.
            Lookup l = lookup("http://host/p");
            ASSERT_EQ(l.result, CACHE_ABSENT) << c.why;
            StreamRecord client = feed(l, "http://host/p", c.reply, block);
            EXPECT_EQ(client.data, c.reply) << c.why;
            EXPECT_EQ(client.frees, 1) << c.why;
            EXPECT_FALSE(exists(l.name)) << c.why;
            EXPECT_FALSE(exists(l.name + ".cache_lock")) << c.why;
            EXPECT_EQ(HTReq.exitCode, 0) << c.why;
        }
    }
}

// What a client's own header lines chose is passed on and never kept: an
// encoding it asked for, while a reply no client chose is every client's.
TEST_F(CacheTest, KeepsNoEncodingThatTheClientAskedFor) {
    const std::string reply = storable("zipped", "Content-Encoding: gzip\r\n");
    struct Case { const char* asked; bool kept; };
    const Case cases[] = {{"Accept-Encoding: gzip\r\n", false}, {"accept-encoding: identity\r\n", false}, {"", true}};
    for (const Case& c : cases) {
        reset_request_records();
        // read_raw_request fills the global request records from the client's header lines. The
        // request object itself is not needed, so it is deleted at once.
        HTRequest* read = read_raw_request(std::string("GET http://host/gz HTTP/1.0\r\n") + c.asked + "\r\n");
        ASSERT_NE(read, nullptr) << c.asked;
        HTRequest_delete(read);
        Lookup l = lookup("http://host/gz");
        ASSERT_EQ(l.result, CACHE_ABSENT) << c.asked;
        StreamRecord client = feed(l, "http://host/gz", reply);
        EXPECT_NE(client.data.find("Content-Encoding: gzip\r\n"), std::string::npos) << c.asked;
        // The gzip reply is passed on in every case, but it is kept only when the client sent no
        // Accept-Encoding line at all, even "identity".
        EXPECT_EQ(exists(l.name), c.kept) << c.asked;
        // Unlinking the copy lets the next round's lookup find it absent.
        unlink(l.name.c_str());
    }
}

// A client's no-cache, however it says it, has a fresh copy checked with
// the origin.
TEST_F(CacheTest, AClientsNoCacheHasAFreshCopyChecked) {
    const std::string url = "http://host/page";
    const std::string name = at("http/host/page");
    store(url, "hello");
    struct Case { const char* line; bool checked; };
    // Only no-cache, or a max-age of zero written in digits alone, forces a check, however many
    // zeros and whether or not it is quoted. A signed or suffixed zero, a positive max-age, or
    // another directive leaves the fresh copy served.
    const Case cases[] = {{"Pragma: no-cache", true},          {"Cache-Control: no-cache", true},
                          {"Cache-Control: max-age=0", true},  {"cache-control: Max-Age=\"00\"", true},
                          {"Cache-Control: max-age=60", false}, {"Cache-Control: no-transform", false},
                          {"Cache-Control: max-age=00000000000000000000000", true},
                          {"Cache-Control: max-age=+0", false},  {"Cache-Control: max-age=0x", false}};
    for (const Case& c : cases) {
        reset_request_records();
        HTRequest* read = read_raw_request("GET " + url + " HTTP/1.0\r\n" + c.line + "\r\n\r\n");
        ASSERT_NE(read, nullptr) << c.line;
        HTRequest_delete(read);
        Lookup l = lookup(url);
        EXPECT_EQ(l.result, c.checked ? CACHE_STALE : CACHE_FRESH) << c.line;
        if (l.lock) {  // put the copy back for the next line
            fclose(l.lock);
            ASSERT_EQ(unlink((name + ".cache_lock").c_str()), 0);
            ASSERT_EQ(rename((name + ".cache_tmp").c_str(), name.c_str()), 0);
        }
    }
}

TEST_F(CacheTest, KeepsACopyThatCacheControlAllows) {
    // 3000 is below the smallest lifetime here, 3600 s, so the expiry check holds for every line.
    // In the last line only s-maxage gives more than 3000 s, so s-maxage must be what set the
    // expiry.
    for (const char* line : {"Cache-Control: public, max-age=3600\r\n", "Cache-Control: s-maxage=7200\r\n",
                             "Pragma: x-private\r\n", "Cache-Control: max-age=000000000000000000000003600\r\n",
                             "Cache-Control: max-age=2147483648\r\n",
                             // A comma inside a quoted string parts no items.
                             "Cache-Control: max-age=3600, x-note=\"a, max-age=0\"\r\n",
                             // More digits than any number holds: the longest lifetime, 2^31 s.
                             "Cache-Control: max-age=99999999999999999999999999\r\n",
                             "Cache-Control: max-age=1000000000000000000\r\n",
                             "Cache-Control: max-age=18446744073709551617\r\n",
                             "Cache-Control: max-age=9999999999999999999999999999999999999999\r\n",
                             "Cache-Control: max-age=600, s-maxage=2147483649\r\n"}) {
        Lookup l = lookup("http://host/allowed");
        ASSERT_EQ(l.result, CACHE_ABSENT) << line;
        feed(l, "http://host/allowed", storable("kept", line));
        EXPECT_TRUE(exists(l.name)) << line;
        EXPECT_GT(record_of(l.name).expires, now_ + 3000) << line;
        // Removing the copy lets the next line's lookup report it absent.
        ASSERT_EQ(unlink(l.name.c_str()), 0);
    }
}

TEST_F(CacheTest, ComputesALifetimeFromLastModified) {
    Lookup l = lookup("http://host/lm");
    ASSERT_EQ(l.result, CACHE_ABSENT);
    // Last modified ten days ago and no Expires line gives an expiry one day ahead, a tenth of the
    // copy's age.
    feed(l, "http://host/lm", "HTTP/1.0 200 OK\r\nLast-Modified: " + http_date(now_ - 10 * 86400) + "\r\n\r\nx");
    Record r = record_of(l.name);
    ASSERT_TRUE(r.found);
    EXPECT_NEAR(static_cast<double>(r.expires), static_cast<double>(now_ + 86400), 5.0);

    // With a default expiry a reply without dates is stored, dated now.
    HTDaemonSettings.CacheDefaultExpiry = 3600;
    Lookup d = lookup("http://host/plain");
    ASSERT_EQ(d.result, CACHE_ABSENT);
    feed(d, "http://host/plain", "HTTP/1.0 200 OK\r\n\r\nx");
    Record rd = record_of(d.name);
    ASSERT_TRUE(rd.found);
    EXPECT_NEAR(static_cast<double>(rd.expires), static_cast<double>(now_ + 3600), 5.0);
    EXPECT_NEAR(static_cast<double>(rd.lastModified), static_cast<double>(now_), 5.0);
}

// Content-Length says 10, but three body bytes came. The client still gets them, while the copy is
// dropped and the mismatch logged, and no size code is set.
TEST_F(CacheTest, DropsACopyWhoseLengthDiffers) {
    ErrorLogCapture log;
    Lookup l = lookup("http://host/short");
    ASSERT_EQ(l.result, CACHE_ABSENT);
    std::string reply = "HTTP/1.0 200 OK\r\nExpires: " + http_date(now_ + 86400) + "\r\nContent-Length: 10\r\n\r\nabc";
    StreamRecord client = feed(l, "http://host/short", reply);
    EXPECT_EQ(client.data.substr(client.data.size() - 3), "abc");
    EXPECT_FALSE(exists(l.name));
    EXPECT_FALSE(exists(l.name + ".cache_lock"));
    EXPECT_NE(log.text().find("Content-Length mismatch when retrieved"), std::string::npos);
    EXPECT_EQ(HTReq.exitCode, 0);
}

TEST_F(CacheTest, KeepsNoCopyWhoseFileIsNotTheSizeWritten) {
    ErrorLogCapture log;
    const std::string url = "http://host/cut";
    Lookup l = lookup(url);
    ASSERT_EQ(l.result, CACHE_ABSENT);
    const std::string reply = storable(std::string(1000, 'c'));
    StreamRecord client;
    HTStream* s = HTProxyCache(new RecordingStream(&client), l.lock, l.name.c_str(), url.c_str(), 0);
    s->write(reply.data(), static_cast<int>(reply.size()));
    // The file on disk is cut while the copy is written.
    ASSERT_EQ(fflush(l.lock), 0);
    // Cutting the flushed lock file to 100 bytes makes the disk hold less than the stream wrote.
    // At free, that check drops the copy, and no record is written.
    ASSERT_EQ(truncate((l.name + ".cache_lock").c_str(), 100), 0);
    s->free();
    EXPECT_EQ(client.frees, 1);
    EXPECT_FALSE(exists(l.name));
    EXPECT_FALSE(exists(l.name + ".cache_lock"));
    EXPECT_FALSE(record_of(l.name).found);
    EXPECT_EQ(HTReq.exitCode, 0);
}

// With the lock reopened as /dev/full, every write to the copy fails. The client still gets the
// body, nothing is stored, and the failure is logged.
TEST_F(CacheTest, CancelsTheCopyWhenTheFileCannotBeWritten) {
    ErrorLogCapture log;
    Lookup l = lookup("http://host/full");
    ASSERT_EQ(l.result, CACHE_ABSENT);
    fclose(l.lock);
    l.lock = fopen("/dev/full", "w");
    ASSERT_NE(l.lock, nullptr);
    const std::string reply = storable("body");
    StreamRecord client = feed(l, "http://host/full", reply);
    EXPECT_NE(client.data.find("body"), std::string::npos);
    EXPECT_FALSE(exists(l.name));
    EXPECT_FALSE(exists(l.name + ".cache_lock"));
    EXPECT_FALSE(record_of(l.name).found);
    EXPECT_EQ(HTReq.exitCode, 0);
    EXPECT_NE(log.text().find("failed"), std::string::npos);
}

// With no client protocol the client gets the body alone, while the stored copy keeps the whole
// header section. Sending that copy later also gives the body alone.
TEST_F(CacheTest, KeepsTheHeadersFromAnOldStyleClient) {
    free(HTReq.clientProtocol);
    HTReq.clientProtocol = nullptr;
    Lookup l = lookup("http://host/zero");
    ASSERT_EQ(l.result, CACHE_ABSENT);
    const std::string reply = storable("the body");
    StreamRecord client = feed(l, "http://host/zero", reply);
    EXPECT_EQ(client.data, "the body");
    EXPECT_EQ(read_file(l.name).substr(0, 15), "HTTP/1.0 200 OK");

    StreamRecord served;
    FILE* fp = fopen(l.name.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    HTStream* target = new RecordingStream(&served);
    HTLoadCacheToStream(fp, target, now_ + 100);
    fclose(fp);
    target->free();
    EXPECT_EQ(served.data, "the body");
}

// A 600-byte header line fed one character at a time stays whole and in order between Server and
// X-After in the stored copy.
TEST_F(CacheTest, KeepsAnOverlongHeaderLineInItsPlace) {
    Lookup l = lookup("http://host/long");
    ASSERT_EQ(l.result, CACHE_ABSENT);
    const std::string reply = storable("x", "X-Long: " + std::string(600, 'L') + "\r\nX-After: 1\r\n");
    StreamRecord client = feed(l, "http://host/long", reply, 0);
    const std::string stored = read_file(l.name);
    EXPECT_EQ(client.data, reply);
    EXPECT_NE(stored.find("Server: t\r\n"), std::string::npos);
    EXPECT_LT(stored.find("Server: t\r\n"), stored.find("X-Long"));
    EXPECT_NE(stored.find("X-Long: " + std::string(600, 'L') + "\r\nX-After: 1\r\n"), std::string::npos);
}

TEST_F(CacheTest, GoesOnStoringWhenTheClientIsGone) {
    Lookup l = lookup("http://host/gone");
    ASSERT_EQ(l.result, CACHE_ABSENT);
    StreamRecord client;
    HTStream* s = HTProxyCache(new RecordingStream(&client), l.lock, l.name.c_str(), "http://host/gone", 0);
    const std::string reply = storable(std::string(100, 'z'));
    // The first write carries the header section and ten body bytes. The second carries the last
    // 90, after the client is marked gone.
    const size_t first = reply.size() - 90;  // the header section and ten body bytes
    s->write(reply.data(), static_cast<int>(first));
    // With sigpipeSeen set, the stream stops forwarding and aborts the client stream instead of
    // freeing it, yet it stores the rest so the copy is whole.
    HTDaemon.sigpipeSeen = YES;
    s->write(reply.data() + first, 90);
    s->free();
    EXPECT_EQ(client.aborts, 1);
    EXPECT_EQ(client.frees, 0);
    // The client had all but the last 90 bytes of the reply; the copy is whole.
    const std::string stored = read_file(l.name);
    ASSERT_GT(stored.size(), 90u);
    EXPECT_EQ(client.data, reply.substr(0, first));
    EXPECT_EQ(stored.substr(stored.size() - 100), std::string(100, 'z'));
    EXPECT_TRUE(record_of(l.name).found);
}

// An abort passes its value on to the client stream and removes both the partial copy and the
// lock.
TEST_F(CacheTest, AnAbortedLoadLeavesNoCopy) {
    Lookup l = lookup("http://host/aborted");
    ASSERT_EQ(l.result, CACHE_ABSENT);
    StreamRecord client;
    HTStream* s = HTProxyCache(new RecordingStream(&client), l.lock, l.name.c_str(), "http://host/aborted", 0);
    const std::string reply = storable("some body");
    s->write(reply.data(), static_cast<int>(reply.size()));
    s->abort(-7);
    EXPECT_EQ(client.aborts, 1);
    EXPECT_EQ(client.abort_value, -7);
    EXPECT_FALSE(exists(l.name));
    EXPECT_FALSE(exists(l.name + ".cache_lock"));
}

// Makes url's copy stale and starts its refresh.
Lookup start_refresh(const std::string& url, const std::string& name, time_t now) {
    // The record has load delay 7, was checked 100 s ago, expired 5 s ago, and was last modified
    // at 1000, so the lookup reports stale with If-Modified-Since 1000.
    EXPECT_TRUE(cif_append_record(name.c_str(), 7, now - 100, now - 5, 0, 1000));
    Lookup l = lookup(url);
    EXPECT_EQ(l.result, CACHE_STALE);
    EXPECT_EQ(l.ims, 1000);
    return l;
}

// A 304 answer puts the .cache_tmp backup back and sends it to the client as a 200 with its
// placeholder filled. It renews the record's check time but keeps its load delay and last-modified
// time.
TEST_F(CacheTest, ANotModifiedAnswerSendsTheStoredCopy) {
    const std::string url = "http://host/r";
    store(url, "old body");
    const std::string name = at("http/host/r");
    struct Case {
        const char* why;
        std::string expires_line;
    };
    const Case cases[] = {
        {"no expiry given", ""},
        {"expires at once", "Expires: " + http_date(now_ - 10) + "\r\n"},
        {"expires later", "Expires: " + http_date(now_ + 7200) + "\r\n"},
    };
    HTLoadCacheToStream(nullptr, nullptr, 0);
    for (const Case& c : cases) {
        Lookup l = start_refresh(url, name, now_);
        HTReq.fromCache = NO;
        StreamRecord client = feed(l, url, "HTTP/1.0 304 Not Modified\r\n" + c.expires_line + "Server: t\r\n\r\n");
        EXPECT_TRUE(HTReq.fromCache) << c.why;
        EXPECT_EQ(client.frees, 1) << c.why;
        EXPECT_EQ(client.data.substr(0, 15), "HTTP/1.0 200 OK") << c.why;
        EXPECT_NE(client.data.find("old body"), std::string::npos) << c.why;
        EXPECT_EQ(client.data.find("Will-be-filled"), std::string::npos) << c.why;
        EXPECT_TRUE(exists(name)) << c.why;
        EXPECT_FALSE(exists(name + ".cache_tmp")) << c.why;
        EXPECT_FALSE(exists(name + ".cache_lock")) << c.why;
        Record r = record_of(name);
        EXPECT_EQ(r.loadDelay, 7) << c.why;
        EXPECT_EQ(r.lastModified, 1000) << c.why;
        EXPECT_GE(r.lastCheck, now_) << c.why;
        // Where the 304 carried an Expires line, the record's new expiry is what the client's
        // Expires line shows, in the fixed date form.
        if (!c.expires_line.empty()) {
            time_t e = static_cast<time_t>(r.expires);
            EXPECT_NE(client.data.find("Expires: " + fixdate(e)), std::string::npos) << c.why;
        }
    }
}

// If the backup is gone when the 304 arrives there is nothing to send, so the client gets a 500,
// and the lock is still removed.
TEST_F(CacheTest, ANotModifiedAnswerWithoutTheBackupIsAnError) {
    ErrorLogCapture log;
    const std::string url = "http://host/lost";
    store(url, "old");
    const std::string name = at("http/host/lost");
    Lookup l = start_refresh(url, name, now_);
    ASSERT_EQ(unlink((name + ".cache_tmp").c_str()), 0);
    StreamRecord client = feed(l, url, "HTTP/1.0 304 Not Modified\r\n\r\n");
    EXPECT_EQ(client.frees, 1);
    EXPECT_EQ(client.data.substr(0, 12), "HTTP/1.0 500");
    EXPECT_FALSE(exists(name + ".cache_lock"));
}

// A refresh answered with a reply that is not kept passes it on and drops
// the stale copy, backup and all; a new document replaces the copy.
TEST_F(CacheTest, ARefreshAnsweredOtherwiseDropsOrReplacesTheCopy) {
    const std::string url = "http://host/q";
    const std::string name = at("http/host/q");
    struct Case {
        const char* why;
        std::string reply;
    };
    const Case cases[] = {
        {"gone", "HTTP/1.0 404 Not Found\r\n\r\nno"},
        {"failed", "HTTP/1.0 500 Internal Server Error\r\nContent-Length: 6\r\n\r\nbroken"},
        {"a cookie", storable("new", "Set-Cookie: id=1\r\n")},
        {"private", storable("new", "Cache-Control: private\r\n")},
    };
    for (const Case& c : cases) {
        store(url, "old");
        Lookup l = start_refresh(url, name, now_);
        StreamRecord client = feed(l, url, c.reply);
        EXPECT_EQ(client.data, c.reply) << c.why;
        EXPECT_FALSE(exists(name)) << c.why;
        EXPECT_FALSE(exists(name + ".cache_tmp")) << c.why;
        EXPECT_FALSE(exists(name + ".cache_lock")) << c.why;
    }

    // A whole storable reply replaces the old copy, and its backup is removed.
    store(url, "old");
    Lookup changed = start_refresh(url, name, now_);
    feed(changed, url, storable("new"));
    EXPECT_NE(read_file(name).find("new"), std::string::npos);
    EXPECT_FALSE(exists(name + ".cache_tmp"));
}

TEST_F(CacheTest, ARefreshThatGetsNoWholeReplyKeepsTheOldCopy) {
    const std::string url = "http://host/k";
    store(url, "old");
    const std::string name = at("http/host/k");
    const std::string whole = storable("a new body");
    // How the disk takes the new copy.
    enum Disk { TAKES, FULL, CUTS };
    struct Case {
        const char* why;
        std::string reply;
        bool aborted;
        Disk disk = TAKES;
    };
    const Case cases[] = {
        {"body cut short", whole.substr(0, whole.size() - 3), false},
        {"header cut short", whole.substr(0, 20), false},
        {"load aborted in the body", whole.substr(0, whole.size() - 3), true},
        {"load aborted before a byte", "", true},
        {"new copy not written", whole, false, FULL},
        {"new copy cut on the disk", whole, false, CUTS},
    };
    ErrorLogCapture log;
    for (const Case& c : cases) {
        HTReq.exitCode = 0;
        // Each round starts a new refresh, so the old copy sits under .cache_tmp and its own name
        // is free.
        Lookup l = start_refresh(url, name, now_);
        ASSERT_FALSE(exists(name)) << c.why;
        if (c.disk == FULL) {
            fclose(l.lock);
            l.lock = fopen("/dev/full", "w");
            ASSERT_NE(l.lock, nullptr);
        }
        StreamRecord client;
        HTStream* s = HTProxyCache(new RecordingStream(&client), l.lock, l.name.c_str(), url.c_str(), l.ims);
        s->write(c.reply.data(), static_cast<int>(c.reply.size()));
        if (c.disk == CUTS) {
            ASSERT_EQ(fflush(l.lock), 0);
            ASSERT_EQ(truncate((l.name + ".cache_lock").c_str(), 10), 0);
        }
        // An abort, a short reply, or a disk that failed or cut the file ends the refresh without
        // a whole new copy.
        if (c.aborted)
            s->abort(HT_ERROR);
        else
            s->free();
        // Every case restores the old copy from its backup and leaves no backup, no lock and no
        // size code.
        EXPECT_EQ(read_file(name).substr(read_file(name).size() - 3), "old") << c.why;
        EXPECT_FALSE(exists(name + ".cache_tmp")) << c.why;
        EXPECT_FALSE(exists(name + ".cache_lock")) << c.why;
        EXPECT_EQ(HTReq.exitCode, 0) << c.why;
    }
}

// A lookup in a child process, under a deadline: one that blocks (on a
// lock, say) fails in seconds and says so, where it would hang the test.
struct Looked {
    bool ended = false;
    int result = -1;
    time_t ims = 0;
};

// The child sends the result and the If-Modified-Since time down the pipe as two long longs. The
// parent polls for them, retrying on EINTR, and kills the child if nothing whole arrives in time.
Looked lookup_within(const std::string& url, int seconds) {
    Looked got;
    int fds[2];
    if (pipe(fds) != 0) return got;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Lookup l = lookup(url);
        const long long out[2] = {l.result, static_cast<long long>(l.ims)};
        // _exit ends the child without running the parent's test teardown or flushing stdio
        // buffers it shares with the parent.
        _exit(write(fds[1], out, sizeof out) == static_cast<ssize_t>(sizeof out) ? 0 : 1);
    }
    close(fds[1]);
    if (pid > 0) {
        pollfd p{fds[0], POLLIN, 0};
        int ready;
        do ready = poll(&p, 1, seconds * 1000);
        while (ready < 0 && errno == EINTR);
        long long in[2];
        if (ready == 1 && read(fds[0], in, sizeof in) == static_cast<ssize_t>(sizeof in)) {
            got.ended = true;
            got.result = static_cast<int>(in[0]);
            got.ims = static_cast<time_t>(in[1]);
        } else {
            // The result has ended false, which callers assert on, and the blocked child is reaped
            // below.
            kill(pid, SIGKILL);
        }
        waitpid(pid, nullptr, 0);
    }
    close(fds[0]);
    return got;
}

// A refresh whose writer is gone (its lock no longer held) left the old
// copy under its backup name: the next lookup puts it back and goes on with
// it, for a plain copy and for the copy of an address that names a
// directory of the tree alike. One whose writer still works keeps
// everything as it is.
TEST_F(CacheTest, ARefreshWhoseWriterIsGoneGetsItsOldCopyBack) {
    store("http://host/d/x", "below");
    struct Copy {
        std::string url;
        std::string name;
    };
    const Copy copies[] = {
        {"http://host/b", at("http/host/b")},
        {"http://host/d", at("http/host/d/.cache_dirindex")},
    };
    enum Writer { GONE, GONE_LOCK_REMOVED, WORKING };
    struct Case {
        const char* why;
        Writer writer;
    };
    const Case cases[] = {
        {"writer killed, its lock left", GONE},
        {"writer killed, its lock removed since", GONE_LOCK_REMOVED},
        {"writer still at work", WORKING},
    };
    for (const Copy& copy : copies) {
        const std::string& url = copy.url;
        const std::string& name = copy.name;
        if (!exists(name)) store(url, "old");
        ASSERT_TRUE(exists(name)) << name;
        for (const Case& c : cases) {
            SCOPED_TRACE(url + ": " + c.why);
            Lookup refresh = start_refresh(url, name, now_);
            ASSERT_FALSE(exists(name));
            ASSERT_TRUE(exists(name + ".cache_tmp"));
            // The refresh writes part of a new reply into its lock, as a writer would before it is
            // killed.
            fputs("HTTP/1.0 200 OK\r\nContent-Length: 99\r\n\r\npart", refresh.lock);
            fflush(refresh.lock);
            if (c.writer != WORKING) fclose(refresh.lock);  // what its death does
            if (c.writer == GONE_LOCK_REMOVED) {
                ASSERT_EQ(unlink((name + ".cache_lock").c_str()), 0);
            }

            // The lookup runs in a child under a deadline, because one that waited on the held
            // lock would otherwise hang the test.
            Looked next = lookup_within(url, 10);
            ASSERT_TRUE(next.ended) << "the lookup blocked for 10 seconds";
            if (c.writer == WORKING) {
                EXPECT_EQ(next.result, CACHE_NOT_CACHED);
                EXPECT_FALSE(exists(name));
                EXPECT_TRUE(exists(name + ".cache_tmp"));
                fclose(refresh.lock);
            } else {
                // Back, and as stale as it was: refreshed again.
                EXPECT_EQ(next.result, CACHE_STALE);
                EXPECT_EQ(next.ims, 1000);
                const std::string old = read_file(name + ".cache_tmp");
                EXPECT_EQ(old.substr(old.size() - 3), "old");
            }
            // Whatever the outcome, the lock is removed and the backup renamed back, so the next
            // case starts from a plain copy.
            ASSERT_EQ(unlink((name + ".cache_lock").c_str()), 0);
            ASSERT_EQ(rename((name + ".cache_tmp").c_str(), name.c_str()), 0);
            // A new record for the next round comes from start_refresh().
        }
    }
}

// The proxy path ends the reply before it knows whether the load as a whole
// succeeded: until the new copy is put in place, its lock stays held, and a
// lookup meanwhile takes nothing of the refresh for left behind.
TEST_F(CacheTest, ARefreshHoldsItsLockUntilTheNewCopyIsInPlace) {
    const std::string url = "http://host/h";
    const std::string name = at("http/host/h");
    store(url, "old");
    Lookup l = start_refresh(url, name, now_);
    StreamRecord client;
    // held_proxy_cache makes a stream whose free ends the reply but keeps the lock.
    // settle_proxy_cache later decides the copy, and true puts it in place.
    HTStream* s = cache_internal::held_proxy_cache(new RecordingStream(&client), l.lock, l.name.c_str(),
                                                   url.c_str(), l.ims);
    const std::string reply = storable("new");
    s->write(reply.data(), static_cast<int>(reply.size()));
    s->free();
    EXPECT_EQ(client.frees, 1);

    const Looked meanwhile = lookup_within(url, 10);
    ASSERT_TRUE(meanwhile.ended) << "the lookup blocked for 10 seconds";
    // During that gap the lock is still held, so another lookup serves without the cache rather
    // than taking the backup back.
    EXPECT_EQ(meanwhile.result, CACHE_NOT_CACHED);
    EXPECT_FALSE(exists(name));
    cache_internal::settle_proxy_cache(s, true);
    EXPECT_EQ(read_file(name).substr(read_file(name).size() - 3), "new");
    EXPECT_FALSE(exists(name + ".cache_tmp"));
    EXPECT_FALSE(exists(name + ".cache_lock"));
}

// ---------------------------------------------------------------------------
// Sending a stored copy

TEST_F(CacheTest, FillsInTheExpiryAndCountsTheParts) {
    const std::string path = root_.join("copy");
    const std::string head = "HTTP/1.0 200 OK\r\nExpires: Will-be-filled-out-by-cache-proxy\r\nA: b\r\n\r\n";
    const std::string body(9000, 'q');
    write_file(path, head + body);
    // The file is aged a day, so the access-time check below can pass only if sending touched it.
    age_file(path, 86400);
    struct Case {
        time_t expires;
        std::string line;
    };
    const time_t e = 784111777;
    const Case cases[] = {
        {e, "Expires: Sun, 06 Nov 1994 08:49:37 GMT    \r\n"},
        {3755375999, "Expires: Fri, 31 Dec 2088 23:59:59 GMT    \r\n"},  // four digits of the year
        {0, "X-Proxy-Notice: Expiry checking disabled. \r\n"},
    };
    for (const Case& c : cases) {
        // Each filled line is 44 bytes, the length of the placeholder line, so the header length
        // and the copy's size stay as stored. That means a dated Expires padded with blanks, or a
        // notice when the expiry is 0.
        ASSERT_EQ(c.line.size(), 44u);
        StreamRecord out;
        FILE* fp = fopen(path.c_str(), "r");
        ASSERT_NE(fp, nullptr);
        HTStream* target = new RecordingStream(&out);
        HTLoadCacheToStream(fp, target, c.expires);
        fclose(fp);
        target->free();
        EXPECT_EQ(out.data, "HTTP/1.0 200 OK\r\n" + c.line + "A: b\r\n\r\n" + body);
        // headerLength counts the stored header section up to and including its blank line, and
        // contentLength counts the 9000 body bytes.
        EXPECT_EQ(HTReply.headerLength, static_cast<int>(head.size()));
        EXPECT_EQ(HTReply.contentLength, static_cast<long long>(body.size()));
    }
    // Sending counts as an access, whatever the mount keeps.
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_GE(st.st_atime, now_ - 5);
    // The access time has moved to now, while the modification time is still a day back.
    EXPECT_LT(st.st_mtime, now_ - 3600);
    EXPECT_EQ(read_file(path), head + body);  // the file itself is unchanged
}

// The placeholder is replaced only as a whole header line before the blank line that ends the
// header section, however long that section is and whether its lines end in CRLF or LF. One in the
// body or inside another header's value is left alone.
TEST_F(CacheTest, FillsInThePlaceholderOnlyInTheHeaderSection) {
    const std::string placeholder = "Expires: Will-be-filled-out-by-cache-proxy\r\n";
    const std::string filled = "Expires: " + fixdate(now_ + 600);
    struct Case {
        const char* why;
        std::string head;
        std::string body;
        bool fills;
    };
    const Case cases[] = {
        {"in the body only", "HTTP/1.0 200 OK\r\nA: b\r\n\r\n", "text\r\n" + placeholder + "more", false},
        {"in a header value", "HTTP/1.0 200 OK\r\nX: " + placeholder + "\r\n", placeholder, false},
        {"in a long header section",
         "HTTP/1.0 200 OK\r\nX-Pad: " + std::string(9000, 'p') + "\r\n" + placeholder + "\r\n", placeholder, true},
        {"in a header section of LF ends", "HTTP/1.0 200 OK\n" + placeholder + "\n", placeholder, true},
    };
    const std::string path = root_.join("copy");
    for (const Case& c : cases) {
        write_file(path, c.head + c.body);
        StreamRecord out;
        FILE* fp = fopen(path.c_str(), "r");
        ASSERT_NE(fp, nullptr);
        HTStream* target = new RecordingStream(&out);
        HTLoadCacheToStream(fp, target, now_ + 600);
        fclose(fp);
        target->free();
        // The sizes match in every case, because filling keeps the line's length.
        ASSERT_EQ(out.data.size(), c.head.size() + c.body.size()) << c.why;
        EXPECT_EQ(out.data.substr(c.head.size()), c.body) << c.why;  // the body byte for byte
        EXPECT_EQ(out.data.substr(0, c.head.size()).find(filled) != std::string::npos, c.fills) << c.why;
        EXPECT_EQ(HTReply.headerLength, static_cast<int>(c.head.size())) << c.why;
        EXPECT_EQ(HTReply.contentLength, static_cast<long long>(c.body.size())) << c.why;
    }
}

// A copy goes out with the proxy's own version, whatever the copy holds
// (one stored before the proxy spoke its own); the rest of its status line
// and its length stay.
TEST_F(CacheTest, SendsAStoredCopyWithTheProxysOwnVersion) {
    struct Case {
        const char* stored;
        const char* sent;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\n", "HTTP/1.0 200 OK\r\n"},
        {"HTTP/1.0 200 \r\n", "HTTP/1.0 200 \r\n"},
        {"HTTP/2.0 203 Non-Authoritative Information\n", "HTTP/1.0 203 Non-Authoritative Information\n"},
        {"HTTP/0.9 200\r\n", "HTTP/1.0 200\r\n"},
    };
    const std::string path = root_.join("copy");
    // Only the version token changes. The code, the reason text (even an empty one) and the line
    // ending, CRLF or LF, stay as stored.
    for (const Case& c : cases) {
        write_file(path, std::string(c.stored) + "A: b\r\n\r\nbody");
        StreamRecord out;
        FILE* fp = fopen(path.c_str(), "r");
        ASSERT_NE(fp, nullptr);
        HTStream* target = new RecordingStream(&out);
        EXPECT_TRUE(HTLoadCacheToStream(fp, target, now_)) << c.stored;
        fclose(fp);
        target->free();
        EXPECT_EQ(out.data, std::string(c.sent) + "A: b\r\n\r\nbody") << c.stored;
    }
}

// A copy whose status line the one reader refuses (an old one, an edited
// one) is never sent: the lookup finds no copy and fetches anew, and the
// new copy takes its place.
TEST_F(CacheTest, ACopyWithoutAStatusLineThatFitsIsNoCopy) {
    const std::string url = "http://host/old";
    const std::string name = at("http/host/old");
    const std::string stored[] = {
        "HTTP/1.1 200OK\r\n\r\nold",
        "HTTP/1.0 2000 OK\r\n\r\nold",
        "HTTP/1.0 +200 OK\r\n\r\nold",
        "ICY 200 OK\r\n\r\nold",
        "http/1.0 200 OK\r\n\r\nold",
        "HTTP/1.0 200 O\x01K\r\n\r\nold",
        "<HTML>no status line</HTML>\n",
        "HTTP/1.0 200 " + std::string(HT_MIME_MAX_LINE, 'r') + "\r\n\r\nold",
        "",
    };
    // Each round overwrites the stored file while its record stays, so the lookup's freshness
    // comes from the record alone.
    store(url, "first");
    for (const std::string& copy : stored) {
        SCOPED_TRACE(copy.substr(0, 40));
        HTReq.fromCache = NO;
        write_file(name, copy);
        ASSERT_TRUE(record_of(name).found);  // fresh by its record

        StreamRecord out;
        FILE* fp = fopen(name.c_str(), "r");
        ASSERT_NE(fp, nullptr);
        HTStream* target = new RecordingStream(&out);
        // The sender refuses before writing anything, so the client gets no partial header.
        EXPECT_FALSE(HTLoadCacheToStream(fp, target, now_));
        fclose(fp);
        target->free();
        EXPECT_EQ(out.data, "");

        // With CacheNoConnect the bad copy is not served either, and the lookup reports not
        // cached.
        HTDaemonSettings.CacheNoConnect = YES;
        EXPECT_EQ(lookup(url).result, CACHE_NOT_CACHED);
        HTDaemonSettings.CacheNoConnect = NO;

        // With connections allowed, the lookup treats the bad copy as absent and takes the lock,
        // and the new reply replaces the file.
        Lookup l = lookup(url);
        ASSERT_EQ(l.result, CACHE_ABSENT);
        ASSERT_NE(l.lock, nullptr);
        EXPECT_FALSE(HTReq.fromCache);
        feed(l, url, storable("fresh"));
        const std::string fresh = read_file(name);
        EXPECT_EQ(fresh.substr(0, 17), "HTTP/1.0 200 OK\r\n");
        EXPECT_EQ(fresh.substr(fresh.size() - 5), "fresh");
        EXPECT_EQ(lookup(url).result, CACHE_FRESH);
    }
}

// A copy without the placeholder, with LF line ends and an old date form, is sent untouched. The
// header ends at the line holding only a CR, which leaves the five bytes "\nbody" as content.
TEST_F(CacheTest, LeavesACopyWithoutThePlaceholderAlone) {
    const std::string path = root_.join("copy");
    const std::string whole = "HTTP/1.0 200 OK\nExpires: Sunday, 06-Nov-94 08:49:37 GMT\n\r\n\nbody";
    write_file(path, whole);
    StreamRecord out;
    FILE* fp = fopen(path.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    HTStream* target = new RecordingStream(&out);
    HTLoadCacheToStream(fp, target, now_);
    fclose(fp);
    target->free();
    EXPECT_EQ(out.data, whole);
    EXPECT_EQ(HTReply.contentLength, 5);
}


// ---------------------------------------------------------------------------
// The proxy path, for the answers that need no origin server

struct Served {
    int result;
    StreamRecord client;
};

class ProxyPathTest : public CacheTest {
protected:
    // Sets the three global address fields to the URL, freeing earlier values, then runs
    // serve_proxy_request. The call must take the output stream off the request, leave proxy mode
    // off and mark the request as a proxy one.
    Served serve(const std::string& url, HTMethod method = METHOD_GET) {
        Served s{};
        HTRequest* request = HTRequest_new();
        request->method = method;
        request->output_stream = new RecordingStream(&s.client);
        for (char** field : {&HTReq.url, &HTReq.path, &HTReq.translated}) free(*field);
        HTReq.url = strdup(url.c_str());
        HTReq.path = strdup(url.c_str());
        HTReq.translated = strdup(url.c_str());
        s.result = serve_proxy_request(request);
        EXPECT_EQ(request->output_stream, nullptr);
        EXPECT_FALSE(HTProxyMode);
        EXPECT_TRUE(HTReq.isProxy);
        HTRequest_delete(request);
        return s;
    }
};

// A fresh copy is sent with its placeholder filled from the record and with fromCache set, and
// surviveBrokenPipe stays off.
TEST_F(ProxyPathTest, SendsAFreshCopyFromDisk) {
    store("http://host/fresh", "cached body");
    Served s = serve("http://host/fresh");
    EXPECT_EQ(s.result, HT_LOADED);
    EXPECT_EQ(s.client.frees, 1);
    EXPECT_TRUE(HTReq.fromCache);
    EXPECT_FALSE(HTDaemon.surviveBrokenPipe);
    EXPECT_NE(s.client.data.find("Expires: " + fixdate(now_ + 86400)), std::string::npos);
    EXPECT_NE(s.client.data.find("\r\n\r\ncached body"), std::string::npos);

    // A client whose copy is as new gets 304 from the stored copy.
    reset_request_records();
    HTReq.clientProtocol = strdup("HTTP/1.0");
    HTDaemon.requestTime = now_;
    // If-Modified-Since ten seconds ahead is newer than the copy's Last-Modified a minute back, so
    // the answer is a 304 with no body.
    HTReq.ifModifiedSince = now_ + 10;
    const std::string lm = "Last-Modified: " + http_date(now_ - 60) + "\r\n";
    Lookup l = lookup("http://host/dated");
    ASSERT_EQ(l.result, CACHE_ABSENT);
    feed(l, "http://host/dated", storable("x", lm));
    Served conditional = serve("http://host/dated");
    EXPECT_EQ(conditional.client.data.substr(0, 12), "HTTP/1.0 304");
    EXPECT_EQ(conditional.client.data.find("\r\n\r\nx"), std::string::npos);
}

// Addresses of these schemes get a 501, both on the wire and in HTReply.status, and the call
// returns HT_ERROR.
TEST_F(ProxyPathTest, AnswersAnAddressItCannotFetchWith501) {
    for (const char* url : {"mailto:someone@host", "telnet://host/", "finger://host/x"}) {
        reset_request_records();
        HTReq.clientProtocol = strdup("HTTP/1.0");
        Served s = serve(url);
        EXPECT_EQ(s.result, HT_ERROR) << url;
        EXPECT_EQ(s.client.frees, 1) << url;
        EXPECT_EQ(s.client.data.substr(0, 13), "HTTP/1.0 501 ") << url;
        EXPECT_EQ(HTReply.status, 501) << url;
    }
}

// Without outside connections, an absent copy gets a 404 naming the cache. An expired copy gets a
// message saying it had expired, and the copy itself stays on disk.
TEST_F(ProxyPathTest, AnswersFromTheCacheAloneWithoutOutsideConnections) {
    HTDaemonSettings.CacheNoConnect = YES;
    Served absent = serve("http://host/none");
    EXPECT_EQ(absent.client.frees, 1);
    EXPECT_EQ(absent.client.data.substr(0, 12), "HTTP/1.0 404");
    EXPECT_NE(absent.client.data.find("not found in the cache"), std::string::npos);

    HTDaemonSettings.CacheNoConnect = NO;
    store("http://host/old", "x");
    ASSERT_TRUE(cif_append_record(at("http/host/old").c_str(), 1, now_, now_ - 10, 0, 0));
    HTDaemonSettings.CacheNoConnect = YES;
    Served expired = serve("http://host/old");
    EXPECT_NE(expired.client.data.find("had expired"), std::string::npos);
    EXPECT_TRUE(exists(at("http/host/old")));
}
}  // namespace
