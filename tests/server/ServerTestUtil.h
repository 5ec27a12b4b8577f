// Helpers for the server's unit tests: the per-request records emptied
// between tests, requests read from raw bytes over a socket, and an error
// log whose lines a test can read.
#pragma once
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/types.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "HTAAUtil.h"
#include "HTAccess.h"
#include "HTConfig.h"
#include "HTDaemon.h"
#include "HTFormat.h"
#include "HTLog.h"
#include "HTRequest.h"
#include "TestStreams.h"
#include "TestUtil.h"

// Frees what the request state owns and zeroes the per-request records.
inline void reset_request_records() {
    char** own[] = {&HTReq.requestLine, &HTReq.url,          &HTReq.path,       &HTReq.keywords,
                    &HTReq.translated,  &HTReq.script,       &HTReq.pathInfo,   &HTReq.pathTranslated,
                    &HTReq.location,    &HTReq.lastModified, &HTReq.expires,    &HTReq.metaFile,
                    &HTReq.authParams,  &HTReq.extraHeaders, &HTReq.userAgent,  &HTReq.referer,
                    &HTReq.clientProtocol};
    for (char** field : own) free(*field);
    HTReq = {};
    HTReply = {};
    HTDaemon.requestTime = 0;
    HTDaemon.veryVerbose = NO;
    HTDaemon.port = 80;
    hbuf_clear();
}

// Standard base64 of text, as Basic credentials carry "user:password".
inline std::string base64(const std::string& text) {
    std::string out(4 * (text.size() / 3 + 1) + 1, '\0');
    int n = HTBase64Encode(text.data(), static_cast<int>(text.size()), out.data());
    out.resize(static_cast<size_t>(n));
    return out;
}

// Reads a request from raw bytes sent over a stream socket in these pieces.
inline HTRequest* read_raw_request(const Pieces& pieces) {
    Feeder feeder(pieces, SOCK_STREAM);
    HTInputSocket* input = HTInputSocket_new(feeder.fd());
    HTRequest* request = HTReadRequest(input);
    HTInputSocket_free(input);
    return request;
}
inline HTRequest* read_raw_request(const std::string& raw) { return read_raw_request(Pieces{raw}); }

// While alive, the server's error log is a file in a fresh directory.
class ErrorLogCapture {
public:
    ErrorLogCapture() : dir_("vexa-errlog") {
        HTLog_closeAll();
        HTDaemonSettings.LogFileDateExt = strdup("fixed");
        // Lines queued by earlier tests go to a scratch log first.
        HTDaemonSettings.ErrorLog = strdup(dir_.join("scratch").c_str());
        HTLog_openAll();
        HTLog_closeAll();
        free(HTDaemonSettings.ErrorLog);
        HTDaemonSettings.ErrorLog = strdup(dir_.join("error").c_str());
        EXPECT_TRUE(HTLog_openAll());
    }
    ~ErrorLogCapture() {
        HTLog_closeAll();
        free(HTDaemonSettings.ErrorLog);
        free(HTDaemonSettings.LogFileDateExt);
        HTDaemonSettings.ErrorLog = nullptr;
        HTDaemonSettings.LogFileDateExt = nullptr;
    }
    ErrorLogCapture(const ErrorLogCapture&) = delete;
    ErrorLogCapture& operator=(const ErrorLogCapture&) = delete;

    // Everything written to the error log so far.
    std::string text() const {
        std::string all;
        if (DIR* d = opendir(dir_.path().c_str())) {
            while (dirent* e = readdir(d))
                if (strncmp(e->d_name, "error", 5) == 0) all += read_file(dir_.join(e->d_name));
            closedir(d);
        }
        return all;
    }

private:
    TempDir dir_;
};

// Whether /proc/locks shows process pid waiting for a lock on inode.
inline bool waits_for_lock(pid_t pid, ino_t inode) {
    std::ifstream locks("/proc/locks");
    std::string line;
    HT_NO_RESTRICT_WARNING(const std::string who = " " + std::to_string(pid) + " ";)
    HT_NO_RESTRICT_WARNING(const std::string what = ":" + std::to_string(inode) + " ";)
    while (std::getline(locks, line))
        if (line.find("->") != std::string::npos && line.find(who) != std::string::npos &&
            line.find(what) != std::string::npos)
            return true;
    return false;
}
