// Conversions and their choice, accept lists and ranking, and the copy loops
// that pump sockets and files into streams.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "HTAccess.h"
#include "HTError.h"
#include "HTFWriter.h"
#include "HTFile.h"
#include "HTFormat.h"
#include "HTTCP.h"
#include "TestStreams.h"

namespace {

// Interns a name with HTAtom_for; the tests compare the results with EXPECT_EQ, that is by
// pointer, so they depend on equal names yielding one and the same atom.
HTAtom* A(const char* name) { return HTAtom_for(name); }

// Test converters: each records its call and returns the stream it was given.
struct Call {
    // The arguments of the most recent converter call. id is the template argument N of the
    // converter that ran, so 0 after a reset means none ran; in and out are the formats it was
    // handed, which the stack tests compare with the requested formats rather than the registered
    // templates.
    int id = 0;
    void* param = nullptr;
    HTAtom* in = nullptr;
    HTAtom* out = nullptr;
    HTStream* sink = nullptr;
};
// Shared by every converter instantiation and overwritten on each call; SetUp and each stack case
// reset it to {} before calling in.
Call last_call;

// Each N gives a distinct function, so its address identifies which registration was chosen.
// Returning the sink unchanged makes the built stack equal the request's output stream, which the
// tests check with EXPECT_EQ.
template <int N>
HTStream* converter(HTRequest*, void* param, HTAtom* in, HTAtom* out, HTStream* sink) {
    last_call = {N, param, in, out, sink};
    return sink;
}

// The error at index 0 of the request's error list, or null when the request has no list at all;
// the tests read its element, severity, parameter and location.
HTErrorInfo* top_error(HTRequest* r) {
    return r->error_stack ? static_cast<HTErrorInfo*>(HTList_objectAt(r->error_stack, 0)) : nullptr;
}

// A request whose output stream records, with an empty global list that the
// test may fill; both are put back afterwards.
class HTFormatWithRequest : public ::testing::Test {
protected:
    // Saves the process-wide HTGlobalConversions and installs an empty list, so conversions
    // registered by one test never reach another; TearDown restores the saved list.
    void SetUp() override {
        saved_global_ = HTGlobalConversions;
        HTGlobalConversions = HTList_new();
        request_ = HTRequest_new();
        // The recording stream writes into out_ by pointer, so out_ must outlive it and is reset
        // by assignment in place, never replaced by another object.
        request_->output_stream = new RecordingStream(&out_);
        last_call = {};
    }
    void TearDown() override {
        // Freed only when the code under test has not already ended it, so a stream that was freed
        // or aborted is never ended a second time.
        if (!out_.ended()) request_->output_stream->free();
        HTRequest_delete(request_);
        // The test's own list is deleted before the saved one comes back; doing it after the
        // restore would destroy the saved list instead.
        HTPresentation_deleteAll(HTGlobalConversions);
        HTGlobalConversions = saved_global_;
        // HTSourceMode is global and ParseSocketCopiesOnlyTextWithoutCR sets it, so it is put back
        // to NO for later tests.
        HTSourceMode = NO;
    }
    // A cleared request (without conversions) with a new recording output.
    void fresh_request() {
        // Ends the old output stream before HTRequest_clear, then gives the request a new empty
        // conversion list and a new recording stream over a reset out_, so each table case starts
        // from the state SetUp leaves.
        if (!out_.ended()) request_->output_stream->free();
        HTRequest_clear(request_);
        HTPresentation_deleteAll(request_->conversions);
        request_->conversions = HTList_new();
        out_ = StreamRecord();
        request_->output_stream = new RecordingStream(&out_);
    }
    HTRequest* request_ = nullptr;
    StreamRecord out_;
    HTList* saved_global_ = nullptr;
};

}  // namespace

// ---------------------------------------------------------------------------
// Registration and matching

TEST(HTFormat, PresentationsAndConversionsAreRecordedNewestFirst) {
    // Three registrations, read back by index: index 0 holds the last one added, so the list reads
    // newest first, and index 2 holds the first.
    HTList* list = HTList_new();
    HTSetPresentation(list, "image/gif", "xv %s", 0.7f, 1.5f, 0.25f);
    HTSetPresentation(list, "audio/basic", nullptr, 1.0f, 0, 0);
    HTSetConversion(list, "text/html", "text/plain", converter<1>, 0.5f, 2, 3);
    auto* conv = static_cast<HTPresentation*>(HTList_objectAt(list, 0));
    auto* no_command = static_cast<HTPresentation*>(HTList_objectAt(list, 1));
    auto* pres = static_cast<HTPresentation*>(HTList_objectAt(list, 2));
    EXPECT_EQ(pres->rep, A("image/gif"));
    // HTSetPresentation records kiv/present as the output and HTSaveAndExecute as the converter,
    // keeping the command, quality and both time costs as given.
    EXPECT_EQ(pres->rep_out, A("kiv/present"));
    EXPECT_EQ(pres->converter, HTSaveAndExecute);
    EXPECT_STREQ(pres->command, "xv %s");
    EXPECT_FLOAT_EQ(pres->quality, 0.7f);
    EXPECT_FLOAT_EQ(pres->secs, 1.5f);
    EXPECT_FLOAT_EQ(pres->secs_per_byte, 0.25f);
    // A null command is stored as null, and a conversion carries no command.
    EXPECT_EQ(no_command->command, nullptr);
    EXPECT_EQ(conv->rep, A("text/html"));
    EXPECT_EQ(conv->rep_out, A("text/plain"));
    EXPECT_EQ(conv->converter, converter<1>);
    EXPECT_EQ(conv->command, nullptr);
    HTPresentation_deleteAll(list);
    // Deleting a null list must be harmless.
    HTPresentation_deleteAll(nullptr);
}

TEST(HTFormat, AcceptListsAddNodesAndFoldEncodings) {
    HTList* list = HTList_new();
    // A writable array rather than a literal, since HTAcceptEncoding lowercases the string it is
    // given.
    char encoding[] = "X-GZip";
    HTAcceptEncoding(list, encoding, 0.5f);
    EXPECT_STREQ(encoding, "x-gzip");  // the caller's string is folded in place
    // An empty name, a null name and a null list each add nothing, which is why the count below is
    // 2.
    char empty[] = "";
    HTAcceptEncoding(list, empty, 1.0f);
    HTAcceptEncoding(list, nullptr, 1.0f);
    HTAcceptEncoding(nullptr, encoding, 1.0f);
    HTAcceptLanguage(list, "EN_gb", 0.3f);  // languages keep their case
    HTAcceptLanguage(list, "", 0.3f);
    ASSERT_EQ(HTList_count(list), 2);
    // Newest first again: the language, added last, is at index 0.
    auto* language = static_cast<HTAcceptNode*>(HTList_objectAt(list, 0));
    auto* gzip = static_cast<HTAcceptNode*>(HTList_objectAt(list, 1));
    EXPECT_EQ(gzip->atom, A("x-gzip"));
    EXPECT_FLOAT_EQ(gzip->quality, 0.5f);
    EXPECT_EQ(language->atom, A("EN_gb"));
    EXPECT_FLOAT_EQ(language->quality, 0.3f);
    while (auto* node = static_cast<HTAcceptNode*>(HTList_removeLastObject(list))) HTAcceptNode_free(node);
    HTList_delete(list);
}

TEST(HTFormat, MIMETemplatesMatch) {
    struct Case {
        const char* tmplate;
        const char* actual;
        BOOL want;
    };
    const Case cases[] = {
        {"*", "text/html", YES},       {"*", "noslash", YES},         {"text/html", "text/html", NO},
        {"*/*", "text/html", YES},     {"*/*", "noslash", NO},        {"text/*", "text/plain", YES},
        {"text/*", "TEXT/plain", YES}, {"text/*", "image/gif", NO},   {"text/*", "text", NO},
        {"*/plain", "text/plain", YES}, {"*/plain", "a/PLAIN", YES},  {"*/plain", "text/html", NO},
        {"te*/html", "image/html", YES}, {"tex/*", "text/html", NO},  {"x-*", "x-gzip", NO},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HTMIMEMatch(A(c.tmplate), A(c.actual)), c.want) << c.tmplate << " ~ " << c.actual;
    // A null template or a null actual type never matches.
    EXPECT_EQ(HTMIMEMatch(nullptr, A("text/html")), NO);
    EXPECT_EQ(HTMIMEMatch(A("*"), nullptr), NO);
}

TEST(HTFormat, ContentTypesCompareAsMediaTypes) {
    struct Case {
        const char* type;
        const char* media;
    };
    // HTMediaType drops everything from the first semicolon, trims surrounding spaces and
    // lowercases, so " text/plain ;format=flowed" becomes text/plain. When nothing stands before
    // the semicolon the same atom comes back; a null atom gives null.
    const Case cases[] = {
        {"text/html", "text/html"},
        {"text/html; charset=utf-8", "text/html"},
        {"text/html;charset=utf-8", "text/html"},  // as the MIME parser keeps it
        {"Text/HTML", "text/html"},
        {"TEXT/HTML;charset=ISO-8859-1", "text/html"},
        {"text/plain; charset=us-ascii", "text/plain"},
        {" text/plain ;format=flowed", "text/plain"},
        {"*/*", "*/*"},
        {";charset=x", ";charset=x"},  // nothing before the parameters: kept as it came
    };
    for (const Case& c : cases) EXPECT_EQ(HTMediaType(A(c.type)), A(c.media)) << c.type;
    EXPECT_EQ(HTMediaType(nullptr), nullptr);

    // HTMIMEMatch reduces the actual type the same way, so parameters and case do not block a
    // match, but text/htmlx is a different subtype and fails.
    EXPECT_EQ(HTMIMEMatch(A("text/*"), A("TEXT/Plain; charset=x")), YES);
    EXPECT_EQ(HTMIMEMatch(A("*/html"), A("text/html;level=1")), YES);
    EXPECT_EQ(HTMIMEMatch(A("*/html"), A("text/htmlx")), NO);
    HTList* types = HTList_new();
    HTSetPresentation(types, "text/*", nullptr, 0.3f, 0, 0);
    HTSetPresentation(types, "text/html", nullptr, 0.8f, 0, 0);
    EXPECT_FLOAT_EQ(HTTypeValue(A("Text/HTML; charset=utf-8"), types), 0.8f);
    HTPresentation_deleteAll(types);
}

TEST(HTFormat, LanguagesMatchUpToTheirDialect) {
    struct Case {
        const char* tmplate;
        const char* actual;
        BOOL want;
    };
    // Tags match, ignoring case, when equal up to the dialect after an underscore: a side without
    // a dialect matches any dialect of the same language, two dialects must agree, and en does not
    // match eng, so whole tags are compared, not prefixes.
    const Case cases[] = {
        {"en", "en", YES},       {"en_GB", "en", YES}, {"en", "en_US", YES}, {"EN", "en", YES},
        {"en_GB", "EN_gb", YES}, {"en_GB", "en_US", NO}, {"en", "fr", NO},   {"en", "eng", NO},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HTLanguageMatch(A(c.tmplate), A(c.actual)), c.want) << c.tmplate << " ~ " << c.actual;
    EXPECT_EQ(HTLanguageMatch(A("en"), nullptr), NO);
}

TEST(HTFormat, FewerStars) {
    EXPECT_EQ(HTFewerStars(A("text/html"), A("text/*")), YES);
    EXPECT_EQ(HTFewerStars(A("text/*"), A("*/*")), YES);
    EXPECT_EQ(HTFewerStars(A("*"), A("text/*")), NO);
    EXPECT_EQ(HTFewerStars(A("*/*"), A("text/*")), NO);
    EXPECT_EQ(HTFewerStars(nullptr, A("*/*")), NO);
    EXPECT_EQ(HTFewerStars(A("text/html"), nullptr), NO);
}

TEST(HTFormat, TypeValueTakesAnExactRecordAtOnceElseTheLastMatch) {
    HTList* types = HTList_new();
    HTSetPresentation(types, "text/*", nullptr, 0.3f, 0, 0);
    HTSetPresentation(types, "text/html", nullptr, 0.4f, 0, 0);
    HTSetPresentation(types, "text/html", nullptr, 0.8f, 0, 0);  // newer: met first
    HTSetPresentation(types, "*/*", nullptr, 0.2f, 0, 0);
    EXPECT_FLOAT_EQ(HTTypeValue(A("text/html"), types), 0.8f);
    EXPECT_FLOAT_EQ(HTTypeValue(A("text/plain"), types), 0.3f);  // */* is met before text/*
    EXPECT_FLOAT_EQ(HTTypeValue(A("image/gif"), types), 0.2f);
    // No list, no type, or no matching record gives -1, the value for which HTRank drops a variant
    // below.
    EXPECT_FLOAT_EQ(HTTypeValue(A("image/gif"), nullptr), -1);
    EXPECT_FLOAT_EQ(HTTypeValue(nullptr, types), -1);
    HTList* html_only = HTList_new();
    HTSetPresentation(html_only, "text/html", nullptr, 1.0f, 0, 0);
    EXPECT_FLOAT_EQ(HTTypeValue(A("image/gif"), html_only), -1);
    HTPresentation_deleteAll(types);
    HTPresentation_deleteAll(html_only);
}

TEST(HTFormat, LanguageAndEncodingValues) {
    HTList* languages = HTList_new();
    // An exact language wins, else a record matching up to the dialect: en_US matches en but not
    // en_GB, giving 0.5. An unmatched language, a null language, an empty list and no list all
    // give 0.1, not 0, so such a variant keeps a small weight in ranking.
    HTAcceptLanguage(languages, "en", 0.5f);
    HTAcceptLanguage(languages, "en_GB", 0.9f);
    EXPECT_FLOAT_EQ(HTLanguageValue(A("en_GB"), languages), 0.9f);
    EXPECT_FLOAT_EQ(HTLanguageValue(A("en_US"), languages), 0.5f);
    EXPECT_FLOAT_EQ(HTLanguageValue(A("fr"), languages), 0.1f);
    EXPECT_FLOAT_EQ(HTLanguageValue(nullptr, languages), 0.1f);
    HTList* none = HTList_new();
    EXPECT_FLOAT_EQ(HTLanguageValue(A("en"), none), 0.1f);
    EXPECT_FLOAT_EQ(HTLanguageValue(A("en"), nullptr), 0.1f);

    HTList* encodings = HTList_new();
    char star[] = "*";
    char gzip[] = "x-gzip";
    // A * record serves any encoding not listed by name: x-compress gets 0.2 while x-gzip gets its
    // own 0.5. 7bit, 8bit and binary are worth 1.0 whatever the list holds, as are a null encoding
    // and any encoding checked against an empty list.
    HTAcceptEncoding(encodings, star, 0.2f);
    HTAcceptEncoding(encodings, gzip, 0.5f);
    EXPECT_FLOAT_EQ(HTEncodingValue(A("x-gzip"), encodings), 0.5f);
    EXPECT_FLOAT_EQ(HTEncodingValue(A("x-compress"), encodings), 0.2f);
    for (const char* always : {"7bit", "8bit", "binary"})
        EXPECT_FLOAT_EQ(HTEncodingValue(A(always), encodings), 1.0f) << always;
    EXPECT_FLOAT_EQ(HTEncodingValue(nullptr, encodings), 1.0f);
    EXPECT_FLOAT_EQ(HTEncodingValue(A("x-gzip"), none), 1.0f);

    // none served as both a language list and an encoding list, and is freed once here.
    for (HTList* l : {languages, none, encodings}) {
        while (auto* node = static_cast<HTAcceptNode*>(HTList_removeLastObject(l))) HTAcceptNode_free(node);
        HTList_delete(l);
    }
}

// ---------------------------------------------------------------------------
// Ranking

namespace {
HTContentDesc* variant(const char* file, const char* type, const char* language, const char* encoding) {
    // calloc zeroes every field not set below; quality starts at 1.0, the base the expected
    // ranking products assume, and each given string becomes an atom while null stays null.
    auto* d = static_cast<HTContentDesc*>(calloc(1, sizeof(HTContentDesc)));
    d->filename = strdup(file);
    d->content_type = type ? A(type) : nullptr;
    d->content_language = language ? A(language) : nullptr;
    d->content_encoding = encoding ? A(encoding) : nullptr;
    d->quality = 1.0f;
    return d;
}

// A list holding the variants in the given order.
HTList* variant_list(const std::vector<HTContentDesc*>& in_order) {
    // HTList_addObject puts each object in front of the others, as the first test shows, so adding
    // in reverse leaves the list reading in the given order.
    HTList* list = HTList_new();
    for (auto it = in_order.rbegin(); it != in_order.rend(); ++it) HTList_addObject(list, *it);
    return list;
}

std::vector<std::string> files_of(HTList* list) {
    std::vector<std::string> names;
    // HTList_nextObject advances a local cursor, so the list itself is only read.
    HTList* cur = list;
    while (auto* d = static_cast<HTContentDesc*>(HTList_nextObject(&cur))) names.push_back(d->filename);
    return names;
}

// Empties the list from its end, freeing each description, then deletes the list head.
void free_variants(HTList* list) {
    while (auto* d = static_cast<HTContentDesc*>(HTList_removeLastObject(list))) HTContentDesc_free(d);
    HTList_delete(list);
}
}  // namespace

TEST(HTFormat, RankRatesRemovesAndSortsStably) {
    HTList* types = HTList_new();
    HTSetPresentation(types, "text/html", nullptr, 1.0f, 0, 0);
    HTSetPresentation(types, "text/plain", nullptr, 0.5f, 0, 0);
    HTSetPresentation(types, "text/x-zero", nullptr, 0.0f, 0, 0);
    HTList* languages = HTList_new();
    HTAcceptLanguage(languages, "en", 1.0f);
    HTList* encodings = HTList_new();
    char gzip[] = "x-gzip";
    HTAcceptEncoding(encodings, gzip, 0.5f);

    HTContentDesc* plain_fr = variant("b.fr.txt", "text/plain", "fr", nullptr);
    // Each value is type times language times encoding: a is 1.0 x 1.0 x 1.0 = 1.0; d is 1.0 x 1.0
    // x 0.5 = 0.5; g has no language, 1.0 x 0.1 x 1.0 = 0.1; b is 0.5 x 0.1 = 0.05. c has no type
    // record, worth -1, and f's type is worth 0, so both are removed.
    HTList* variants = variant_list({
        variant("a.en.html", "text/html", "en", nullptr),
        plain_fr,                                              // 0.5 x 0.1: unlisted language
        variant("c.gif", "image/gif", nullptr, nullptr),       // type not accepted: removed
        variant("d.en.html.gz", "text/html", "en", "x-gzip"),  // 0.5
        variant("e.en.html", "text/html", "en", "8bit"),       // 1.0, equal to the first
        variant("f.zero", "text/x-zero", "en", nullptr),       // worth 0: removed
        variant("g.html", "text/html", nullptr, "binary"),     // no language: 0.1
    });
    // HTRank sorts within the list it was given; the head pointer stays the same, so the caller's
    // handle remains valid.
    HTList* header = variants;
    EXPECT_EQ(HTRank(variants, types, languages, encodings), YES);
    EXPECT_EQ(variants, header);
    // Descending value; a and e are both 1.0 and keep their input order, which needs a stable
    // sort.
    EXPECT_EQ(files_of(variants),
              (std::vector<std::string>{"a.en.html", "e.en.html", "d.en.html.gz", "g.html", "b.fr.txt"}));
    EXPECT_FLOAT_EQ(plain_fr->quality, 0.05f);
    auto* second = static_cast<HTContentDesc*>(HTList_objectAt(variants, 2));
    EXPECT_FLOAT_EQ(second->quality, 0.5f);

    // Nothing accepted: every variant goes.
    HTList* nothing_accepted = HTList_new();
    // Against an empty type list every type is worth -1, so all variants are removed and HTRank
    // answers NO; a null variant list also gives NO.
    EXPECT_EQ(HTRank(variants, nothing_accepted, languages, encodings), NO);
    EXPECT_TRUE(HTList_isEmpty(variants));
    EXPECT_EQ(HTRank(nullptr, types, languages, encodings), NO);

    // The list is already empty here, so only its head is deleted.
    free_variants(variants);
    HTPresentation_deleteAll(types);
    HTPresentation_deleteAll(nothing_accepted);
    for (HTList* l : {languages, encodings}) {
        while (auto* node = static_cast<HTAcceptNode*>(HTList_removeLastObject(l))) HTAcceptNode_free(node);
        HTList_delete(l);
    }
}

TEST(HTFormat, RankKeepsTheInputOrderOfEqualVariants) {
    HTList* types = HTList_new();
    HTSetPresentation(types, "text/plain", nullptr, 0.5f, 0, 0);
    HTSetPresentation(types, "image/gif", nullptr, 1.0f, 0, 0);
    std::vector<HTContentDesc*> all;
    std::vector<std::string> gifs, texts;
    // i*7 % 3 is 0 exactly when i is a multiple of 3, so 34 text variants are interleaved among 66
    // gifs.
    for (int i = 0; i < 100; ++i) {
        bool text = (i * 7) % 3 == 0;
        HT_NO_RESTRICT_WARNING(std::string name = "v" + std::to_string(i);)
        (text ? texts : gifs).push_back(name);
        all.push_back(variant(name.c_str(), text ? "text/plain" : "image/gif", nullptr, nullptr));
    }
    // Gifs are worth 1.0 and texts 0.5; without language or encoding lists every variant gets the
    // same other factors, so only a stable sort keeps each group in input order, gifs first.
    std::vector<std::string> want = gifs;
    want.insert(want.end(), texts.begin(), texts.end());
    HTList* variants = variant_list(all);
    EXPECT_EQ(HTRank(variants, types, nullptr, nullptr), YES);
    EXPECT_EQ(files_of(variants), want);
    free_variants(variants);
    HTPresentation_deleteAll(types);
}

// ---------------------------------------------------------------------------
// The stream stack

namespace {
// One registration in a stack case: input template, output template, converter and quality, passed
// to HTSetConversion with zero time costs.
struct Reg {
    const char* in;
    const char* out;
    HTConverter* conv;
    float quality;
};

// Values of Case::want that are not converter ids; any positive want is the N of the converter<N>
// expected to run.
constexpr int kOutputStream = 0;  // no conversion: the request's output stream
constexpr int kNone = -1;         // NULL, "Command not Implemented"
constexpr int kGuess = -2;        // the Guess stream
}  // namespace

TEST_F(HTFormatWithRequest, StreamStackChoosesTheConverter) {
    struct Case {
        const char* what;
        std::vector<Reg> request;  // registered in this order
        std::vector<Reg> global;
        const char* in;
        const char* out;
        BOOL guess;
        int want;
    };
    const Case cases[] = {
        {"exact input beats a wildcard whatever the quality",
         {{"text/*", "kiv/present", converter<1>, 1.0f}},
         {{"text/html", "kiv/present", converter<2>, 0.1f}},
         "text/html", "kiv/present", YES, 2},
        {"the request's list before the global one among equals",
         {{"text/html", "kiv/present", converter<1>, 0.5f}},
         {{"text/html", "kiv/present", converter<2>, 0.5f}},
         "text/html", "kiv/present", YES, 1},
        {"newest first within one list",
         {},
         {{"text/html", "kiv/present", converter<1>, 0.5f}, {"text/html", "kiv/present", converter<2>, 0.5f}},
         "text/html", "kiv/present", YES, 2},
        {"strictly higher quality among equals",
         {{"text/html", "kiv/present", converter<1>, 0.5f}},
         {{"text/html", "kiv/present", converter<2>, 0.9f}},
         "text/html", "kiv/present", YES, 2},
        {"fewer stars win, newer or older",
         {},
         {{"*/*", "kiv/present", converter<1>, 1.0f}, {"text/*", "kiv/present", converter<2>, 0.1f},
          {"*/*", "kiv/present", converter<3>, 1.0f}},
         "text/plain", "kiv/present", YES, 2},
        {"a lone star takes any input",
         {},
         {{"*", "kiv/present", converter<1>, 0.3f}},
         "application/x-foo", "kiv/present", YES, 1},
        {"subtype template",
         {},
         {{"*/plain", "kiv/present", converter<1>, 1.0f}},
         "text/plain", "kiv/present", YES, 1},
        {"output template",
         {},
         {{"kiv/mime", "*", converter<1>, 1.0f}, {"text/html", "text/*", converter<2>, 1.0f}},
         "kiv/mime", "kiv/present", YES, 1},
        {"output subtype template",
         {},
         {{"kiv/mime", "*", converter<1>, 1.0f}, {"text/html", "text/*", converter<2>, 1.0f}},
         "text/html", "text/plain", YES, 2},
        {"the output must match",
         {},
         {{"text/html", "text/plain", converter<1>, 1.0f}},
         "text/html", "kiv/present", YES, kNone},
        {"the input must match",
         {{"image/*", "kiv/present", converter<1>, 1.0f}},
         {},
         "text/html", "kiv/present", YES, kNone},
        {"output */* is the output stream",
         {},
         {{"text/html", "*/*", converter<1>, 1.0f}},
         "text/html", "*/*", YES, kOutputStream},
        {"output equal to input is the output stream",
         {{"text/*", "text/html", converter<1>, 1.0f}},
         {{"*/*", "*/*", converter<2>, 1.0f}},
         "text/html", "text/html", YES, kOutputStream},
        {"but for a conversion of exactly that type into itself",
         {},
         {{"text/*", "text/html", converter<1>, 1.0f}, {"Text/HTML", "text/html", converter<2>, 0.1f}},
         "text/html; charset=utf-8", "text/html", YES, 2},
        {"parameters and case do not hide the type; the converter gets it as it came",
         {},
         {{"text/plain", "kiv/present", converter<1>, 1.0f}, {"text/html", "kiv/present", converter<2>, 1.0f}},
         "Text/HTML; charset=utf-8", "kiv/present", YES, 2},
        {"plain text with a character set",
         {},
         {{"text/html", "kiv/present", converter<1>, 1.0f}, {"text/plain", "kiv/present", converter<2>, 1.0f},
          {"*/*", "kiv/present", converter<3>, 1.0f}},
         "text/plain; charset=us-ascii", "kiv/present", YES, 2},
        {"a type registered in capitals",
         {},
         {{"TEXT/HTML", "kiv/present", converter<1>, 1.0f}, {"*/*", "kiv/present", converter<2>, 1.0f}},
         "text/html", "kiv/present", YES, 1},
        {"output equal to input but for its parameters is the output stream",
         {},
         {{"text/html", "text/*", converter<1>, 1.0f}},
         "text/html;charset=utf-8", "Text/HTML", YES, kOutputStream},
        {"unknown to unknown without guessing",
         {},
         {},
         "kiv/unknown", "kiv/unknown", NO, kOutputStream},
        {"unknown with guessing is guessed whatever the lists hold",
         {{"kiv/unknown", "kiv/present", converter<1>, 1.0f}},
         {{"*", "*", converter<2>, 1.0f}},
         "kiv/unknown", "kiv/present", YES, kGuess},
        {"unknown with guessing is guessed even towards */*",
         {},
         {},
         "kiv/unknown", "*/*", YES, kGuess},
        {"unknown without guessing converts",
         {},
         {{"kiv/unknown", "kiv/present", converter<1>, 1.0f}},
         "kiv/unknown", "kiv/present", NO, 1},
        {"unknown without guessing and no converter",
         {},
         {},
         "kiv/unknown", "kiv/present", NO, kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_request();
        HTList* global = HTList_new();
        // Each case gets its own global list; the fixture's list is saved around it and the case's
        // list deleted after, so registrations never carry over between cases.
        HTList* saved = HTGlobalConversions;
        HTGlobalConversions = global;
        // Registrations follow the vector's order, so the last entry of each list is the newest
        // and is met first by the search.
        for (const Reg& r : c.request) HTSetConversion(request_->conversions, r.in, r.out, r.conv, r.quality, 0, 0);
        for (const Reg& r : c.global) HTSetConversion(global, r.in, r.out, r.conv, r.quality, 0, 0);
        request_->output_format = A(c.out);
        last_call = {};

        HTStream* s = HTStreamStack(A(c.in), request_, c.guess);
        // Failure means no stream, output not started, and one fatal NotImplemented error naming
        // both formats exactly as they were passed.
        if (c.want == kNone) {
            EXPECT_EQ(s, nullptr);
            EXPECT_EQ(request_->output_started, NO);
            HTErrorInfo* e = top_error(request_);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->element, HTErr_NotImplemented);
            EXPECT_EQ(e->severity, HTSev_Fatal);
            EXPECT_EQ(std::string(e->par), std::string("Can't convert from ") + c.in + " to " + c.out);
            EXPECT_STREQ(e->where, "HTStreamStack");
        } else {
            EXPECT_EQ(request_->output_started, YES);
            EXPECT_EQ(request_->error_stack, nullptr);
            ASSERT_NE(s, nullptr);
            // Nothing else ends the Guess stream, so it is aborted here once its name has been
            // checked.
            if (c.want == kGuess) {
                EXPECT_STREQ(s->name(), "Guess");
                s->abort(HT_ERROR);
            } else {
                // Converters return their sink, so a converter and no conversion both yield the
                // output stream; last_call tells them apart.
                EXPECT_EQ(s, request_->output_stream);
            }
            EXPECT_EQ(last_call.id, c.want > 0 ? c.want : 0);
            if (c.want > 0) {  // the actual formats, not the record's templates
                EXPECT_EQ(last_call.in, A(c.in));
                EXPECT_EQ(last_call.out, A(c.out));
                EXPECT_EQ(last_call.param, nullptr);
            }
        }
        HTGlobalConversions = saved;
        HTPresentation_deleteAll(global);
    }
}

// A matching presentation record is chosen, yet no stream comes back; unlike the failure cases,
// output is marked started and no error is pushed.
TEST_F(HTFormatWithRequest, APresentationBuildsNoStreamAndPushesNoError) {
    HTSetPresentation(request_->conversions, "image/gif", "xv %s", 1.0f, 0, 0);
    EXPECT_EQ(HTStreamStack(A("image/gif"), request_, YES), nullptr);
    EXPECT_EQ(request_->output_started, YES);
    EXPECT_EQ(request_->error_stack, nullptr);
}

TEST_F(HTFormatWithRequest, TheConverterGetsThePresentationsCommand) {
    HTSetConversion(request_->conversions, "text/html", "kiv/present", converter<4>, 1.0f, 0, 0);
    auto* record = static_cast<HTPresentation*>(HTList_objectAt(request_->conversions, 0));
    // The command is set on the record after registration; HTStreamStack hands it to the converter
    // as param.
    record->command = strdup("show %s");
    EXPECT_EQ(HTStreamStack(A("text/html"), request_, NO), request_->output_stream);
    EXPECT_EQ(last_call.id, 4);
    EXPECT_STREQ(static_cast<const char*>(last_call.param), "show %s");
    EXPECT_EQ(last_call.sink, request_->output_stream);
}

// Whether the stack's choice reads the data, or hands it on or into a file
// as it came; the choice is the one HTStreamStack makes.
TEST_F(HTFormatWithRequest, ItTellsWhetherTheChosenConverterReadsTheData) {
    struct Case {
        const char* wanted;
        HTConverter* converter;  // for text/html to the wanted format; NULL: none
        BOOL reads;
    };
    const Case cases[] = {
        {"kiv/present", converter<1>, YES},
        {"kiv/present", HTPassThrough, NO},
        {"kiv/present", SaveLocally, NO},
        {"kiv/present", CacheWriter, NO},
        {"kiv/present", HTSaveAndCallback, NO},
        {"kiv/present", HTSaveAndExecute, NO},
        {"kiv/present", nullptr, NO},  // no stream at all
        {"*/*", converter<1>, NO},
        {"text/html", converter<1>, YES},  // a conversion of the type into itself
        {"text/html", nullptr, NO},
    };
    for (const Case& c : cases) {
        fresh_request();
        request_->output_format = A(c.wanted);
        if (c.converter) {
            // A reading converter for every type loses to the type's own.
            HTSetConversion(request_->conversions, "*/*", c.wanted, converter<2>, 1.0f, 0, 0);
            // Registered second and so newer, at a far lower quality, it still wins because its
            // input is exact.
            HTSetConversion(request_->conversions, "text/html", c.wanted, c.converter, 0.1f, 0, 0);
        }
        // The input carries capitals and a parameter, which are reduced before the choice, as in
        // the stack table.
        EXPECT_EQ(HTStreamStack_reads(A("Text/HTML; charset=utf-8"), request_), c.reads) << c.wanted;
    }
}

TEST(HTFormat, StackValueWeighsQualityAndTime) {
    // Both globals the cases change, the conversion list and HTTimeScale, are saved here and
    // restored at the end.
    HTList* saved = HTGlobalConversions;
    float saved_scale = HTTimeScale;
    HTGlobalConversions = HTList_new();
    HTSetConversion(HTGlobalConversions, "text/html", "*", converter<1>, 0.5f, 1.0f, 0.001f);
    HTSetConversion(HTGlobalConversions, "text/*", "kiv/present", converter<2>, 1.0f, 0, 0);
    HTList* own = HTList_new();
    HTSetConversion(own, "text/plain", "kiv/present", converter<3>, 0.25f, 0, 0);

    EXPECT_FLOAT_EQ(HTStackValue(nullptr, A("text/html"), A("kiv/present"), 2.0f, 1000), 1.0f);
    HTTimeScale = 1;
    EXPECT_FLOAT_EQ(HTStackValue(nullptr, A("text/html"), A("kiv/present"), 2.0f, 1000), -1.0f);
    HTTimeScale = 0;
    EXPECT_FLOAT_EQ(HTStackValue(nullptr, A("text/html"), A("kiv/present"), 2.0f, 1000), 1.0f);
    // own is searched: 0.25 x 2.0 = 0.5, with no time cost since both costs are 0; parameters and
    // case on the input do not change it.
    EXPECT_FLOAT_EQ(HTStackValue(own, A("text/plain"), A("kiv/present"), 2.0f, 0), 0.5f);
    EXPECT_FLOAT_EQ(HTStackValue(own, A("Text/Plain; charset=us-ascii"), A("kiv/present"), 2.0f, 0), 0.5f);
    EXPECT_FLOAT_EQ(HTStackValue(own, A("text/html"), A("*/*"), 2.0f, 0), 0);
    EXPECT_FLOAT_EQ(HTStackValue(own, A("text/html"), A("text/html"), 2.0f, 0), 0);
    // The input must be named exactly: text/* does not serve text/richtext.
    EXPECT_FLOAT_EQ(HTStackValue(own, A("text/richtext"), A("kiv/present"), 2.0f, 0), -1e30f);

    HTPresentation_deleteAll(own);
    HTPresentation_deleteAll(HTGlobalConversions);
    HTGlobalConversions = saved;
    HTTimeScale = saved_scale;
}

// ---------------------------------------------------------------------------
// Pumps

TEST(HTFormat, SocketCopyPassesEveryByte) {
    // 3 x 4096 + 17 = 12305 bytes whose pattern takes every byte value, NUL and CR included.
    std::string data;
    for (int i = 0; i < 3 * 4096 + 17; ++i) data += static_cast<char>((i * 31) & 0xFF);
    // One split falls on 4096-byte boundaries; the other starts with a single byte so that no
    // piece boundary lines up with them.
    const Pieces splits[] = {
        {data.substr(0, 4096), data.substr(4096, 4096), data.substr(8192, 4096), data.substr(12288)},
        {data.substr(0, 1), data.substr(1, 4000), data.substr(4001, 4096), data.substr(8097, 4096), data.substr(12193)},
    };
    for (const Pieces& pieces : splits) {
        Feeder feed(pieces);
        StreamRecord rec;
        auto* sink = new RecordingStream(&rec);
        // The count returned is the number of bytes passed on, here all 12305.
        EXPECT_EQ(HTCopySocketToStream(feed.fd(), sink), static_cast<int>(data.size()));
        EXPECT_EQ(rec.data, data);
        EXPECT_FALSE(rec.ended());  // the sink is the caller's
        sink->free();
    }
}

// A lone CR, the line end of other systems, is a LF; the CR of a CR LF goes.
TEST(HTFormat, TextCopyMakesEveryLineEndALF) {
    // Traced: a, CR LF becomes LF, b, NUL, 0xff, then CR CR becomes two LFs, c, LF, and the
    // trailing CR becomes LF. Every split the helper yields must give the same result.
    for (const Pieces& pieces : every_split(std::string("a\r\nb\0\xff\r\rc\n\r", 11))) {
        Feeder feed(pieces);
        StreamRecord rec;
        auto* sink = new RecordingStream(&rec);
        // 10, not the 11 bytes read: the count is of bytes written, after the CR of the CR LF is
        // dropped.
        EXPECT_EQ(HTCopyTextToStream(feed.fd(), sink), 10);
        EXPECT_EQ(rec.data, std::string("a\nb\0\xff\n\nc\n\n", 10));
        EXPECT_FALSE(rec.ended());
        sink->free();
    }
}

// Each run of bytes between dropped CRs within one read reaches the sink as
// one write; no byte goes one call at a time.
TEST(HTFormat, TextCopyWritesEachRunBetweenCRsOnce) {
    // The pieces arrive as separate reads; writes lists each write call the sink receives, in
    // order.
    struct Case {
        Pieces pieces;
        std::vector<std::string> writes;
    };
    // A CR at the end of a read is held: followed by LF in the next read it is dropped, so c\r
    // then \nd writes c and \nd; followed by anything else it is written alone as \n, so ab\r then
    // d gives ab, \n, d. Lone CRs inside a read are replaced in place and do not split the run.
    const Case cases[] = {
        {{"abc\r\ndef\r\n"}, {"abc", "\ndef", "\n"}},
        {{"\r\r\rx"}, {"\n\n\nx"}},
        {{"no carriage return at all\n"}, {"no carriage return at all\n"}},
        {{"ab", "c\r", "\nd"}, {"ab", "c", "\nd"}},  // a read ends a run
        {{"ab\r", "d"}, {"ab", "\n", "d"}},
        {{"\r"}, {"\n"}},
    };
    for (const Case& c : cases) {
        Feeder feed(c.pieces);
        StreamRecord rec;
        StreamLog log;
        auto* sink = new RecordingStream(&rec, &log);
        HTCopyTextToStream(feed.fd(), sink);
        EXPECT_EQ(writes_in(log), c.writes) << testing::PrintToString(c.pieces);
        // Only write calls reach the sink; the pump never ends it.
        for (const StreamCall& call : log) EXPECT_EQ(call.op, "write");
        sink->free();
    }
    // A long text without CRs: one write per read of the 4096-byte buffer.
    const std::string long_text(3 * 4096, 'x');
    Feeder feed({long_text}, SOCK_STREAM);
    StreamRecord rec;
    StreamLog log;
    auto* sink = new RecordingStream(&rec, &log);
    EXPECT_EQ(HTCopyTextToStream(feed.fd(), sink), static_cast<int>(long_text.size()));
    EXPECT_EQ(rec.data, long_text);
    EXPECT_LT(writes_in(log).size(), 64u);  // reads may come short, but never byte by byte
    sink->free();
}

TEST(HTFormat, DotTerminatedCopyStopsAfterTheDotLine) {
    struct Case {
        const char* in;
        const char* want;
    };
    // A line holding only a dot ends the copy, and that line is still passed on. The dot must
    // follow a newline: at the very start the data counts as inside a line, so .\n there ends
    // nothing. Lines .. and .x do not end it, CRs are dropped as in the text pump, and a final dot
    // without newline passes as the data ends.
    const Case cases[] = {
        {"abc\n.\nrest", "abc\n.\n"},
        {"abc\n\n.\nrest", "abc\n\n.\n"},
        {"abc\n\n\nmore", "abc\n\n\nmore"},        // empty lines do not end it
        {".\nrest", ".\nrest"},                    // the data starts inside a line
        {"abc\r\n.\r\nrest", "abc\n.\n"},          // CRs are dropped
        {"a\n..\nb\n.x\n.\nz", "a\n..\nb\n.x\n.\n"},
        {"a\n.", "a\n."},
    };
    for (const Case& c : cases) {
        for (const Pieces& pieces : every_split(c.in)) {
            Feeder feed(pieces);
            StreamRecord rec;
            auto* sink = new RecordingStream(&rec);
            // The count returned is the length of what was written, which is the expected output,
            // not the input.
            EXPECT_EQ(HTCopyDotTerminated(feed.fd(), sink), static_cast<int>(strlen(c.want)));
            EXPECT_EQ(rec.data, c.want) << c.in;
            sink->free();
        }
    }
}

TEST(HTFormat, FileCopyPassesEveryByte) {
    std::string data;
    // 10000 bytes whose pattern takes every byte value.
    for (int i = 0; i < 10000; ++i) data += static_cast<char>((i * 13) & 0xFF);
    FILE* fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    fwrite(data.data(), 1, data.size(), fp);
    // After fwrite the position is at the end, so the file is rewound for the copy to read from
    // the start.
    rewind(fp);
    StreamRecord rec;
    auto* sink = new RecordingStream(&rec);
    EXPECT_EQ(HTCopyFileToStream(fp, sink), static_cast<int>(data.size()));
    EXPECT_EQ(rec.data, data);
    EXPECT_FALSE(rec.ended());
    sink->free();
    // The pump leaves the file open; the test closes it.
    fclose(fp);
}

TEST(HTFormat, ARawReadErrorIsAFailureAndLeavesTheSinkToTheCaller) {
    using Pump = int (*)(int, HTStream*);
    // Each descriptor pump must fail the same way on both kinds of broken input.
    for (Pump pump : {Pump(HTCopySocketToStream), Pump(HTCopyTextToStream), Pump(HTCopyDotTerminated)}) {
        {
            // Reading this descriptor fails with EISDIR; the pump must return -1, leave errno as
            // the read set it and not end the sink.
            int fd = failing_descriptor();
            StreamRecord rec;
            auto* sink = new RecordingStream(&rec);
            errno = 0;
            EXPECT_EQ(pump(fd, sink), -1);
            EXPECT_EQ(errno, EISDIR);
            EXPECT_FALSE(rec.ended());
            // After a failure the caller, not the pump, ends the sink.
            sink->abort(HT_ERROR);
            close(fd);
        }
        {
            // Bytes received before the reset still reach the sink; then the pump returns -1 with
            // ECONNRESET in errno.
            ResetConnection conn("partial\n");
            StreamRecord rec;
            auto* sink = new RecordingStream(&rec);
            EXPECT_EQ(pump(conn.fd(), sink), -1);
            EXPECT_EQ(errno, ECONNRESET);
            EXPECT_EQ(rec.data, "partial\n");
            sink->abort(HT_ERROR);
        }
    }
    // A directory opened as a FILE cannot be read, so HTCopyFileToStream returns -1 and leaves the
    // sink to the caller.
    FILE* dir = fopen(".", "r");
    ASSERT_NE(dir, nullptr);
    StreamRecord rec;
    auto* sink = new RecordingStream(&rec);
    EXPECT_EQ(HTCopyFileToStream(dir, sink), -1);
    EXPECT_FALSE(rec.ended());
    sink->abort(HT_ERROR);
    fclose(dir);
}

TEST(HTFormat, PumpsRetryReadsInterruptedByASignal) {
    using Pump = int (*)(int, HTStream*);
    for (Pump pump : {Pump(HTCopySocketToStream), Pump(HTCopyTextToStream)}) {
        Feeder feed({"late\n"}, SOCK_STREAM, 300);
        StreamRecord rec;
        auto* sink = new RecordingStream(&rec);
        // The alarm signal interrupts the pending read; alarms_seen being 1 shows the signal came
        // once, and the full data arriving shows the read was retried rather than taken as a
        // failure.
        InterruptingAlarm alarm(50);
        EXPECT_EQ(pump(feed.fd(), sink), 5);
        EXPECT_EQ(rec.data, "late\n");
        EXPECT_EQ(alarms_seen, 1);
        sink->free();
    }
    Feeder feed({"late file\n"}, SOCK_STREAM, 300);
    // fdopen gets a duplicate, so fclose closes only the copy and the feeder keeps its own
    // descriptor.
    FILE* fp = fdopen(dup(feed.fd()), "r");
    ASSERT_NE(fp, nullptr);
    StreamRecord rec;
    auto* sink = new RecordingStream(&rec);
    InterruptingAlarm alarm(50);
    EXPECT_EQ(HTCopyFileToStream(fp, sink), 10);
    EXPECT_EQ(rec.data, "late file\n");
    EXPECT_EQ(alarms_seen, 1);
    sink->free();
    fclose(fp);
}

TEST_F(HTFormatWithRequest, ParseSocketCopiesOnlyTextWithoutCR) {
    struct Case {
        const char* in;
        const char* encoding;
        BOOL source_mode;
        bool as_text;
    };
    const Case cases[] = {
        {"text/plain", nullptr, NO, true},
        {"text/html", "8bit", NO, true},
        {"text/x-whatever", "7bit", NO, true},
        {"Text/Plain; charset=us-ascii", nullptr, NO, true},
        {"text/plain", "binary", NO, false},
        {"text/plain", "x-gzip", NO, false},
        {"text/plain", nullptr, YES, false},
        {"image/gif", nullptr, NO, false},
        {"video/mpeg", nullptr, NO, false},
        {"application/octet-stream", nullptr, NO, false},
        {"application/x-foo", nullptr, NO, false},  // not text: byte for byte
        {"audio/basic", nullptr, NO, false},
        {"kiv/unknown", nullptr, NO, false},  // through the Guess stream
    };
    const std::string data("a\r\nb\0\xff\r\n", 8);
    const std::string text("a\nb\0\xff\n", 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        fresh_request();
        request_->output_format = A("*/*");
        request_->content_encoding = c.encoding ? A(c.encoding) : nullptr;
        HTSourceMode = c.source_mode;
        // The two reads split a CR LF, so the text copy must hold the CR across reads to drop it.
        Feeder feed({data.substr(0, 2), data.substr(2)});
        // On success the output stream is freed exactly once and never aborted.
        EXPECT_EQ(HTParseSocket(A(c.in), feed.fd(), request_), HT_LOADED);
        EXPECT_EQ(out_.data, c.as_text ? text : data);
        EXPECT_EQ(out_.frees, 1);
        EXPECT_EQ(out_.aborts, 0);
    }
    HTSourceMode = NO;
}

TEST_F(HTFormatWithRequest, ParseSocketStopsDotTerminatedData) {
    // A connection marked dot_terminated makes the dot-terminated pump run even for a binary type,
    // so CRs are dropped and nothing after the dot line is delivered.
    HTNetConnection conn{};
    conn.dot_terminated = YES;
    request_->connection = &conn;
    request_->output_format = A("*/*");
    Feeder feed({"one\r\n.\r\nafter"});
    EXPECT_EQ(HTParseSocket(A("application/octet-stream"), feed.fd(), request_), HT_LOADED);
    EXPECT_EQ(out_.data, "one\n.\n");
    EXPECT_EQ(out_.frees, 1);
}

TEST_F(HTFormatWithRequest, ParseSocketAbortsACutTransfer) {
    for (const char* format : {"image/gif", "text/plain"}) {
        SCOPED_TRACE(format);
        fresh_request();
        request_->output_format = A(format);
        // For both pumps the bytes before the reset are delivered, then the output stream is
        // aborted once, never freed, and a system error is pushed.
        ResetConnection conn("begin\n");
        EXPECT_EQ(HTParseSocket(A(format), conn.fd(), request_), HT_ERROR);
        EXPECT_EQ(out_.data, "begin\n");
        EXPECT_EQ(out_.aborts, 1);
        EXPECT_EQ(out_.frees, 0);
        HTErrorInfo* e = top_error(request_);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->element, HTErr_System);
    }
}

TEST_F(HTFormatWithRequest, ParseSocketReadsNothingWhenItCannotStart) {
    Feeder feed({"data"}, SOCK_STREAM);
    // No conversion from image/gif to kiv/present.
    EXPECT_EQ(HTParseSocket(A("image/gif"), feed.fd(), request_), HT_ERROR);
    // No stream could be built, so a NotImplemented error is on the stack and nothing was read.
    ASSERT_NE(top_error(request_), nullptr);
    EXPECT_EQ(top_error(request_)->element, HTErr_NotImplemented);
    // A request with errors is not pumped, even when a stream could be built.
    request_->output_format = A("*/*");
    EXPECT_EQ(HTParseSocket(A("text/plain"), feed.fd(), request_), HT_ERROR);
    EXPECT_FALSE(out_.ended());
    char buffer[8];
    // All four bytes are still waiting, proving neither failed call read from the socket.
    EXPECT_EQ(read(feed.fd(), buffer, sizeof buffer), 4);
    // A presentation yields no stream.
    HTErrorFree(request_);
    request_->output_format = A("kiv/present");
    HTSetPresentation(request_->conversions, "image/gif", "xv", 1.0f, 0, 0);
    // The presentation matches, so output is marked started and no error is pushed, yet with no
    // stream HTParseSocket still returns HT_ERROR.
    EXPECT_EQ(HTParseSocket(A("image/gif"), feed.fd(), request_), HT_ERROR);
    EXPECT_EQ(request_->output_started, YES);
    EXPECT_EQ(request_->error_stack, nullptr);
    // A null request fails as well.
    EXPECT_EQ(HTParseSocket(A("text/plain"), feed.fd(), nullptr), HT_ERROR);
}

TEST_F(HTFormatWithRequest, ParseFileCopiesTheFileAndFreesTheStream) {
    const std::string data("x\r\n\0\xfe", 5);
    FILE* fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    fwrite(data.data(), 1, data.size(), fp);
    rewind(fp);
    // Output equal to the input type needs no conversion, and a file is copied byte for byte: the
    // CR LF and the NUL arrive unchanged, unlike with the socket text pump.
    request_->output_format = A("text/plain");
    EXPECT_EQ(HTParseFile(A("text/plain"), fp, request_), HT_LOADED);
    EXPECT_EQ(out_.data, data);
    EXPECT_EQ(out_.frees, 1);
    EXPECT_EQ(ftell(fp), 5) << "the file stays open";
    fclose(fp);
}

TEST_F(HTFormatWithRequest, ParseFileFailsOnAReadError) {
    FILE* dir = fopen(".", "r");
    ASSERT_NE(dir, nullptr);
    request_->output_format = A("text/plain");
    // The failed read aborts the output stream once, never frees it, and pushes a system error.
    EXPECT_EQ(HTParseFile(A("text/plain"), dir, request_), HT_ERROR);
    EXPECT_EQ(out_.aborts, 1);
    EXPECT_EQ(out_.frees, 0);
    ASSERT_NE(top_error(request_), nullptr);
    EXPECT_EQ(top_error(request_)->element, HTErr_System);
    // Errors already on the stack: nothing happens.
    out_ = StreamRecord();
    request_->output_stream = new RecordingStream(&out_);
    rewind(dir);
    // With errors already stacked, HTParseFile returns HT_ERROR without touching the new stream.
    EXPECT_EQ(HTParseFile(A("text/plain"), dir, request_), HT_ERROR);
    EXPECT_FALSE(out_.ended());
    fclose(dir);
}
