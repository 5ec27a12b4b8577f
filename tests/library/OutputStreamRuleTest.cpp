// Who ends the request's output stream: every loader, through success, a
// failure before it built a chain and a failure in the middle of the
// transfer. The stream is ended at most once, and by the right party: the
// loader once it built a chain (then the request no longer holds the
// stream), else the caller.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "HTAccess.h"
#include "HTAnchor.h"
#include "HTDirBrw.h"
#include "HTError.h"
#include "HTFWriter.h"
#include "HTFile.h"
#include "HTFormat.h"
#include "TestHooks.h"
#include "TestStreams.h"
#include "TestUtil.h"

namespace {

// Who is to end the output stream after the load.
enum class EndedBy {
    Caller,       // the loader built no chain: the stream is still the request's
    LoaderFree,   // the loader built a chain and ended it after success
    LoaderAbort,  // ... and after a failure
};

const char* describe(EndedBy e) {
    switch (e) {
        case EndedBy::Caller: return "caller";
        case EndedBy::LoaderFree: return "loader (free)";
        case EndedBy::LoaderAbort: return "loader (abort)";
    }
    return "?";
}

class OutputStreamRule : public ::testing::Test {
protected:
    void SetUp() override {
        ResetTestHooks();
        HTFile_resetSuffixes();
        ASSERT_TRUE(tmp_.made());
        request_ = HTRequest_new();
    }
    void TearDown() override {
        if (request_->output_stream) request_->output_stream->abort(0);
        HTRequest_delete(request_);
        for (HTParentAnchor* a : anchors_) HTAnchor_delete(a);
        HTFile_resetSuffixes();
    }

    // A fresh counting stream on a clean request, before each load.
    void start(const char* output_format = "*/*") {
        if (request_->output_stream) request_->output_stream->abort(0);
        HTErrorFree(request_);
        request_->output_started = NO;
        request_->output_format = HTAtom_for(output_format);
        record_ = StreamRecord();
        stream_ = new RecordingStream(&record_);
        request_->output_stream = stream_;
    }

    // Checks who ended the stream, then plays the caller: what is still the
    // request's is ended once, as the host's error page does. In the end the
    // stream was ended exactly once.
    void expect_ended_by(EndedBy who, const std::string& what) {
        SCOPED_TRACE(what + ", to be ended by the " + describe(who));
        switch (who) {
            case EndedBy::Caller:
                EXPECT_FALSE(record_.ended());
                EXPECT_EQ(request_->output_stream, stream_);
                break;
            case EndedBy::LoaderFree:
                EXPECT_EQ(record_.frees, 1);
                EXPECT_EQ(record_.aborts, 0);
                EXPECT_EQ(request_->output_stream, nullptr);
                break;
            case EndedBy::LoaderAbort:
                EXPECT_EQ(record_.frees, 0);
                EXPECT_EQ(record_.aborts, 1);
                EXPECT_EQ(request_->output_stream, nullptr);
                break;
        }
        if (request_->output_stream) {
            request_->output_stream->free();
            request_->output_stream = nullptr;
        }
        EXPECT_EQ(record_.frees + record_.aborts, 1);
    }

    HTParentAnchor* bind(const std::string& address) {
        auto* anchor = HTAnchor_parent(HTAnchor_findAddress(address.c_str()));
        if (std::find(anchors_.begin(), anchors_.end(), anchor) == anchors_.end()) anchors_.push_back(anchor);
        HTAnchor_setPhysical(anchor, address.c_str());
        request_->anchor = anchor;
        request_->child_anchor = nullptr;
        return anchor;
    }

    void push_error() { HTErrorAdd(request_, HTSev_Fatal, NO, HTErr_NotFound, "x", 1, "test"); }

    // One load: what it does, its result, who is to end the stream.
    struct LoadCase {
        const char* what;
        std::function<int()> load;
        int want;
        EndedBy who;
    };
    void run(const std::vector<LoadCase>& cases) {
        for (const LoadCase& c : cases) {
            start();
            EXPECT_EQ(c.load(), c.want) << c.what;
            expect_ended_by(c.who, c.what);
        }
    }

    TempDir tmp_{"streamrule."};
    HTRequest* request_ = nullptr;
    StreamRecord record_;
    HTStream* stream_ = nullptr;
    std::vector<HTParentAnchor*> anchors_;
};

FILE* open_or_fail(const std::string& name) {
    FILE* fp = fopen(name.c_str(), "rb");
    EXPECT_NE(fp, nullptr) << name;
    return fp;
}

}  // namespace

TEST_F(OutputStreamRule, ParseFile) {
    const std::string file = tmp_.join("a.txt");
    write_file(file, "some text\n");
    auto parse = [&](const std::string& name, const char* rep) {
        FILE* fp = open_or_fail(name);
        int s = HTParseFile(HTAtom_for(rep), fp, request_);
        fclose(fp);
        return s;
    };
    run({
        {"success", [&] { return parse(file, "text/plain"); }, HT_LOADED, EndedBy::LoaderFree},
        {"errors already on the request", [&] { push_error();
                                                return parse(file, "text/plain"); }, HT_ERROR, EndedBy::Caller},
        {"no conversion", [&] { request_->output_format = HTAtom_for("kiv/present");
                                return parse(file, "image/x-none"); }, HT_ERROR, EndedBy::Caller},
        // A directory opens, and reading it fails with EISDIR.
        {"read error", [&] { return parse(tmp_.path(), "text/plain"); }, HT_ERROR, EndedBy::LoaderAbort},
    });
}

TEST_F(OutputStreamRule, ParseSocket) {
    run({
        {"success", [&] { Feeder feed({"line\r\n", "more\r\n"}, SOCK_STREAM);
                          return HTParseSocket(HTAtom_for("text/plain"), feed.fd(), request_); },
         HT_LOADED, EndedBy::LoaderFree},
        {"errors already on the request", [&] { push_error();
                          Feeder feed({"data"}, SOCK_STREAM);
                          return HTParseSocket(HTAtom_for("text/plain"), feed.fd(), request_); },
         HT_ERROR, EndedBy::Caller},
        {"no conversion", [&] { request_->output_format = HTAtom_for("kiv/present");
                          Feeder feed({"data"}, SOCK_STREAM);
                          return HTParseSocket(HTAtom_for("image/x-none"), feed.fd(), request_); },
         HT_ERROR, EndedBy::Caller},
        {"connection reset mid-transfer", [&] { ResetConnection reset("part of the text\r\n");
                          return HTParseSocket(HTAtom_for("text/plain"), reset.fd(), request_); },
         HT_ERROR, EndedBy::LoaderAbort},
        {"binary, read error", [&] { int fd = failing_descriptor();
                          int s = HTParseSocket(HTAtom_for("application/octet-stream"), fd, request_);
                          close(fd);
                          return s; },
         HT_ERROR, EndedBy::LoaderAbort},
        // The guessing stream finds a type it cannot convert: it drops the
        // data and ends the output stream itself, once.
        {"guessed type without conversion", [&] { request_->output_format = HTAtom_for("kiv/present");
                          Feeder feed({std::string("\x89PNG\r\n\x1a\n", 8)}, SOCK_STREAM);
                          return HTParseSocket(HTAtom_for("kiv/unknown"), feed.fd(), request_); },
         HT_LOADED, EndedBy::LoaderAbort},
    });
}

TEST_F(OutputStreamRule, LoadFile) {
    write_file(tmp_.join("page.txt"), "text\n");
    struct Case {
        const char* what;
        std::string address;
        int want;
        EndedBy who;
    };
    const Case cases[] = {
        {"success", "file:" + tmp_.join("page.txt"), HT_LOADED, EndedBy::LoaderFree},
        {"missing file", "file:" + tmp_.join("missing.txt"), HT_ERROR, EndedBy::Caller},
        {"refused name", "file:" + tmp_.path() + "/../x", HT_ERROR, EndedBy::Caller},
        // Opens as a regular file; the first read fails (EIO).
        {"read error", "file:/proc/self/mem", HT_ERROR, EndedBy::LoaderAbort},
        {"directory listing", "file:" + tmp_.path(), HT_LOADED, EndedBy::LoaderFree},
    };
    for (const Case& c : cases) {
        start();
        bind(c.address);
        EXPECT_EQ(HTLoadFile(request_), c.want) << c.what;
        expect_ended_by(c.who, c.what);
    }
}

TEST_F(OutputStreamRule, BrowseDirectory) {
    write_file(tmp_.join("one"), "1");
    int saved_access = HTDirSettings.access;
    struct Case {
        const char* what;
        std::string directory;
        int access;
        bool ok;
        EndedBy who;
    };
    // A listing reads the whole directory before it builds its chain, so
    // every failure comes before the chain.
    const Case cases[] = {
        {"success", tmp_.path(), 2, true, EndedBy::LoaderFree},
        {"browsing off", tmp_.path(), 0, false, EndedBy::Caller},
        {"not marked browsable", tmp_.path(), 1, false, EndedBy::Caller},
        {"no such directory", tmp_.join("missing"), 2, false, EndedBy::Caller},
    };
    for (const Case& c : cases) {
        start();
        bind("file:" + c.directory);
        HTDirSettings.access = c.access;
        int status = HTBrowseDirectory(request_, c.directory.c_str());
        HTDirSettings.access = saved_access;
        if (c.ok)
            EXPECT_EQ(status, HT_LOADED) << c.what;
        else
            EXPECT_LT(status, 0) << c.what;
        expect_ended_by(c.who, c.what);
    }
}

TEST_F(OutputStreamRule, CacheLoad) {
    const std::string copy = tmp_.join("copy");
    write_file(copy, "cached text");
    struct Case {
        const char* what;
        std::string address;
        std::string file;  // "" for no cache item
        BOOL want;
        EndedBy who;
    };
    const Case cases[] = {
        {"cache hit", "nosuchscheme://h.dom/hit", copy, YES, EndedBy::LoaderFree},
        // Nothing in the cache and no access module: no chain at all.
        {"nothing to load", "nosuchscheme://h.dom/none", "", NO, EndedBy::Caller},
        // The copy opens, reading it fails (EISDIR).
        {"read error in the copy", "nosuchscheme://h.dom/broken", tmp_.path(), NO, EndedBy::LoaderAbort},
    };
    for (const Case& c : cases) {
        start("text/plain");
        HTParentAnchor* a = bind(c.address);
        HTCacheItem* item = nullptr;
        if (!c.file.empty()) {
            item = static_cast<HTCacheItem*>(calloc(1, sizeof(HTCacheItem)));
            item->anchor = a;
            item->format = HTAtom_for("text/plain");
            item->file_name = strdup(c.file.c_str());
            if (!a->cacheItems) a->cacheItems = HTList_new();
            HTList_addObject(a->cacheItems, item);
        }
        EXPECT_EQ(HTLoadDocument(request_, NO), c.want) << c.what;
        expect_ended_by(c.who, c.what);
        if (item) {
            HTList_removeObject(a->cacheItems, item);
            free(item->file_name);
            free(item);
        }
    }
    ForgetBuiltInProtocols();  // looking for a loader registered them
}

TEST(HTRequestEndChain, FreesOrAbortsOnceAndLetsGoOfTheOutputStream) {
    HTRequest* request = HTRequest_new();
    StreamRecord out;
    request->output_stream = new RecordingStream(&out);
    EXPECT_EQ(HTRequest_endChain(request, request->output_stream, HT_LOADED), HT_LOADED);
    EXPECT_EQ(out.frees, 1);
    EXPECT_EQ(request->output_stream, nullptr);

    // A chain over the output stream: the chain is ended, the request lets go.
    StreamRecord chain, sink;
    HTStream* sink_stream = new RecordingStream(&sink);
    request->output_stream = sink_stream;
    EXPECT_EQ(HTRequest_endChain(request, new RecordingStream(&chain), HT_ERROR), HT_ERROR);
    EXPECT_EQ(chain.aborts, 1);
    EXPECT_EQ(chain.abort_value, HT_ERROR);
    EXPECT_EQ(request->output_stream, nullptr);
    EXPECT_FALSE(sink.ended());
    sink_stream->free();
    HTRequest_delete(request);
}
