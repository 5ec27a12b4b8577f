// Shared by the tests of the configuration reader, the rules and the
// protection setups: a fixture that puts every setting the configuration
// touches (server and library) back as it was, and a capture of the lines
// written to the error log.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "HTAccess.h"
#include "HTConfig.h"
#include "HTConfigRules.h"
#include "HTDaemon.h"
#include "HTDirBrw.h"
#include "HTFile.h"
#include "HTIcons.h"
#include "HTLog.h"
#include "HTMulti.h"
#include "HTString.h"
#include "HTTCP.h"
#include "ServerTestUtil.h"
#include "TestUtil.h"


// Frees what the rules wrote into the request state and empties it.
inline void clear_rule_state() {
    char** owned[] = {&HTReq.url,      &HTReq.path,     &HTReq.translated,
                      &HTReq.script,   &HTReq.pathInfo, &HTReq.pathTranslated,
                      &HTReq.location, &HTReq.keywords};
    for (char** field : owned) free(*field);
    HTReq = {};
}

// Starts every test from the defaults and puts back the library settings
// that configuration lines change.
class ConfigTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.made());
        saved_dir_ = HTDirSettings;
        saved_case_ = HTSuffixCaseSense;
        saved_save_dir_ = HTSaveLocallyDir ? HTSaveLocallyDir : "";
        config_release();
        clear_rule_state();
    }
    void TearDown() override {
        HTLog_closeAll();
        config_release();
        clear_rule_state();
        HTDirSettings = saved_dir_;
        HTSuffixCaseSense = saved_case_;
        HTSACopy(&HTSaveLocallyDir, saved_save_dir_.c_str());
        HTIcons_reset();
        HTMulti_resetWelcomes();
        HTFile_resetSuffixes();
        HTTCP_resetHostName();
    }
    // Writes a configuration file into the test's directory; its full name.
    std::string Config(const std::string& name, const std::string& text) {
        std::string path = dir_.join(name);
        write_file(path, text);
        return path;
    }
    // Reads configuration text as a file of its own.
    BOOL Load(const std::string& text) {
        last_loaded_ = Config("conf" + std::to_string(++files_), text);
        return HTLoadConfig(last_loaded_.c_str());
    }
    // How a message of the last file loaded begins for a line of it.
    std::string Place(int line) const { return last_loaded_ + " line " + std::to_string(line) + ": "; }

    TempDir dir_{"vexa-config-"};

private:
    struct HTDirSettings saved_dir_;
    BOOL saved_case_ = NO;
    std::string saved_save_dir_;
    int files_ = 0;
    std::string last_loaded_;
};

// A template written back as text, for comparisons.
inline std::string pattern_text(const HTPattern* p) {
    std::string text;
    for (; p; p = p->next) text += std::string(p->starBefore ? "*" : "") + (p->text ? p->text : "");
    return text;
}
