// The one parse of an address: its parts, its one spelling, what it refuses,
// and where the password lies for those who mask it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "HTParse.h"
#include "TestUtil.h"

namespace {

std::string part(const char* text) { return text ? text : "-null-"; }

// The parts of an address, "-null-" for a part it does not have.
std::string parts_of(const HTAddress* a) {
    return part(a->access) + " | " + part(a->user) + " | " + part(a->password) + " | " + part(a->host) + " | " +
           std::to_string(a->port) + " | " + part(a->path) + " | " + part(a->type) + " | " + part(a->query);
}

}  // namespace

TEST(HTAddress, TakesAnAddressApartOnce) {
    struct Case {
        const char* text;
        const char* parts;     // scheme | user | password | host | port | path | type | query
        const char* spelling;  // what the rules see (HTAddress_string, form 0)
    };
    const Case cases[] = {
        {"HTTP://Joe:pw@Host.Dom.:08080/a/b?q#f", "http | Joe | pw | host.dom | 8080 | /a/b | -null- | q",
         "http://host.dom:8080/a/b?q"},
        {"http://h.dom:80", "http | -null- | -null- | h.dom | 80 |  | -null- | -null-", "http://h.dom/"},
        // Every trailing dot names the same host; numeric forms become a dotted quad.
        {"http://127.0.0.1..:8080/secret/s", "http | -null- | -null- | 127.0.0.1 | 8080 | /secret/s | -null- | -null-",
         "http://127.0.0.1:8080/secret/s"},
        {"http://localhost..:8080/s", "http | -null- | -null- | localhost | 8080 | /s | -null- | -null-",
         "http://localhost:8080/s"},
        {"http://0x7F.1/x", "http | -null- | -null- | 127.0.0.1 | 0 | /x | -null- | -null-", "http://127.0.0.1/x"},
        {"http://2130706433:021/", "http | -null- | -null- | 127.0.0.1 | 21 | / | -null- | -null-",
         "http://127.0.0.1:21/"},
        {"http://0177.0.0.01/", "http | -null- | -null- | 127.0.0.1 | 0 | / | -null- | -null-", "http://127.0.0.1/"},
        {"http://0/", "http | -null- | -null- | 0.0.0.0 | 0 | / | -null- | -null-", "http://0.0.0.0/"},
        {"http://1.2.3.4.5/x", "http | -null- | -null- | 1.2.3.4.5 | 0 | /x | -null- | -null-",
         "http://1.2.3.4.5/x"},
        {"http://[0:0::1]:8080/x", "http | -null- | -null- | [::1] | 8080 | /x | -null- | -null-",
         "http://[::1]:8080/x"},
        // An empty port is the default one.
        {"http://h.dom:/x", "http | -null- | -null- | h.dom | 0 | /x | -null- | -null-", "http://h.dom/x"},
        // The host part ends at the path, the query or the fragment.
        {"http://h.dom?q", "http | -null- | -null- | h.dom | 0 |  | -null- | q", "http://h.dom/?q"},
        {"http://x#@h.dom/p", "http | -null- | -null- | x | 0 |  | -null- | -null-", "http://x/"},
        {"http://x%3F@h.dom/p", "http | x%3F | -null- | h.dom | 0 | /p | -null- | -null-", "http://h.dom/p"},
        {"http://u:@h/", "http | u |  | h | 0 | / | -null- | -null-", "http://h/"},
        {"http://:pw@h/", "http |  | pw | h | 0 | / | -null- | -null-", "http://h/"},
        // The ftp type parameter ends the path as written; an escaped ';'
        // is part of the file name.
        {"ftp://joe:pw@h/secret.txt;type=i", "ftp | joe | pw | h | 0 | /secret.txt | i | -null-", "ftp://h/secret.txt"},
        {"ftp://h/secret.txt;TYPE=I", "ftp | -null- | -null- | h | 0 | /secret.txt | I | -null-",
         "ftp://h/secret.txt"},
        {"ftp://h/a;b;type=a", "ftp | -null- | -null- | h | 0 | /a;b | a | -null-", "ftp://h/a;b"},
        {"ftp://h/secret.txt%3Btype=i", "ftp | -null- | -null- | h | 0 | /secret.txt%3Btype=i | -null- | -null-",
         "ftp://h/secret.txt%3Btype=i"},
        {"ftp://h/d;type=i/f", "ftp | -null- | -null- | h | 0 | /d;type=i/f | -null- | -null-", "ftp://h/d;type=i/f"},
        {"ftp://h/f;type=", "ftp | -null- | -null- | h | 0 | /f;type= | -null- | -null-", "ftp://h/f;type="},
        {"http://h/f;type=i", "http | -null- | -null- | h | 0 | /f;type=i | -null- | -null-", "http://h/f;type=i"},
        // Addresses without authority, and a network-path.
        {"news:comp.os", "news | -null- | -null- | -null- | 0 | comp.os | -null- | -null-", "news:comp.os"},
        {"mailto:joe@h.dom", "mailto | -null- | -null- | -null- | 0 | joe@h.dom | -null- | -null-",
         "mailto:joe@h.dom"},
        {"file:///etc/x", "file | -null- | -null- |  | 0 | /etc/x | -null- | -null-", "file:///etc/x"},
        {"//H.dom:8080/x", "-null- | -null- | -null- | h.dom | 8080 | /x | -null- | -null-", "//h.dom:8080/x"},
        // The path and the query are taken as they stand.
        {"http://h/a b\x01/c?d e", "http | -null- | -null- | h | 0 | /a b\x01/c | -null- | d e",
         "http://h/a b\x01/c?d e"},
    };
    for (const Case& c : cases) {
        const char* why = "-unset-";
        HTAddress* a = HTAddress_new(c.text, &why);
        ASSERT_NE(a, nullptr) << c.text << ": " << why;
        EXPECT_EQ(parts_of(a), c.parts) << c.text;
        EXPECT_EQ(take(HTAddress_string(a, 0)), c.spelling) << c.text;
        // The one spelling reads back as the same address.
        std::string whole = take(HTAddress_string(a, HT_ADDRESS_LOGIN | HT_ADDRESS_TYPE));
        HTAddress* again = HTAddress_new(whole.c_str(), nullptr);
        ASSERT_NE(again, nullptr) << whole;
        EXPECT_EQ(take(HTAddress_string(again, HT_ADDRESS_LOGIN | HT_ADDRESS_TYPE)), whole);
        EXPECT_EQ(HTAddress_port(again), HTAddress_port(a)) << whole;
        HTAddress_delete(again);
        HTAddress_delete(a);
    }
}

TEST(HTAddress, TheDefaultPortIsTheSchemesAndIsNotWritten) {
    struct Case {
        const char* text;
        int port;
        const char* authority;
        const char* login;
    };
    const Case cases[] = {
        {"http://joe:pw@h.dom:80/a", 80, "h.dom", "joe:pw@h.dom"},
        {"http://h.dom/a", 80, "h.dom", "h.dom"},
        {"ftp://joe@h.dom:021/a", 21, "h.dom", "joe@h.dom"},
        {"gopher://h.dom:70/1", 70, "h.dom", "h.dom"},
        {"gopher://h.dom:80/1", 80, "h.dom:80", "h.dom:80"},
        {"news://h.dom:119/g", 119, "h.dom:119", "h.dom:119"},
        {"news://h.dom/g", 0, "h.dom", "h.dom"},
        {"news:g", 0, "", ""},
    };
    for (const Case& c : cases) {
        HTAddress* a = HTAddress_new(c.text, nullptr);
        ASSERT_NE(a, nullptr) << c.text;
        EXPECT_EQ(HTAddress_port(a), c.port) << c.text;
        EXPECT_EQ(take(HTAddress_authority(a, 0)), c.authority) << c.text;
        EXPECT_EQ(take(HTAddress_authority(a, HT_ADDRESS_LOGIN)), c.login) << c.text;
        HTAddress_delete(a);
    }
}

TEST(HTAddress, TheTargetIsThePathAndTheQuery) {
    struct Case {
        const char* text;
        const char* target;
    };
    const Case cases[] = {
        {"http://h.dom", "/"},
        {"http://h.dom?q", "/?q"},
        {"http://joe:pw@h.dom:8080/a/b?x=1#f", "/a/b?x=1"},
        {"ftp://h.dom/pub/f;type=a?q", "/pub/f?q"},
        {"news:g?x", "g?x"},
        {"file:///etc/x", "/etc/x"},
    };
    for (const Case& c : cases) {
        HTAddress* a = HTAddress_new(c.text, nullptr);
        ASSERT_NE(a, nullptr) << c.text;
        EXPECT_EQ(take(HTAddress_target(a)), c.target) << c.text;
        HTAddress_delete(a);
    }
    EXPECT_EQ(HTAddress_target(nullptr), nullptr);
}

TEST(HTAddress, AGopherSearchIsApartFromTheSelector) {
    struct Case {
        const char* text;
        const char* path;
        const char* search;
        const char* target;  // what the rules see of it
        const char* whole;   // the loader's spelling, search included
    };
    const Case cases[] = {
        {"gopher://h/7/find%09a+b", "/7/find", "a+b", "/7/find", "gopher://h/7/find%09a+b"},
        {"gopher://h/9/secret/s.txt%09x", "/9/secret/s.txt", "x", "/9/secret/s.txt", "gopher://h/9/secret/s.txt%09x"},
        {"gopher://h/1/a%09b%09%2B?q", "/1/a", "b%09%2B", "/1/a?q", "gopher://h/1/a%09b%09%2B?q"},
        {"gopher://h/1/a%09", "/1/a", "", "/1/a", "gopher://h/1/a%09"},
        {"gopher://h/1/a%0a", "/1/a%0a", "-null-", "/1/a%0a", "gopher://h/1/a%0a"},
        {"http://h/a%09b", "/a%09b", "-null-", "/a%09b", "http://h/a%09b"},
    };
    for (const Case& c : cases) {
        HTAddress* a = HTAddress_new(c.text, nullptr);
        ASSERT_NE(a, nullptr) << c.text;
        EXPECT_EQ(part(a->path), c.path) << c.text;
        EXPECT_EQ(part(a->search), c.search) << c.text;
        EXPECT_EQ(take(HTAddress_target(a)), c.target) << c.text;
        EXPECT_EQ(take(HTAddress_string(a, HT_ADDRESS_SEARCH)), c.whole) << c.text;
        HTAddress_delete(a);
    }
}

TEST(HTAddress, TheNameALoaderSendsIsDecodedWholeOrRefused) {
    struct Case {
        const char* text;
        const char* name;  // "-null-" with a refusal
        bool refused;
    };
    const Case cases[] = {
        // Every byte but a line break and NUL is sent as it is.
        {"ftp://h/secret.txt%01", "/secret.txt\x01", false},
        {"ftp://h/d%ff/x%7F.txt", "/d\xff/x\x7f.txt", false},
        {"ftp://h/%C5%82%C3%B3d%C5%BA.txt", "/\xc5\x82\xc3\xb3" "d\xc5\xba.txt", false},
        {"ftp://h/a%09b;type=i", "/a\tb", false},
        {"ftp://h", "/", false},
        {"ftp://h/a%0Db", "-null-", true},
        {"ftp://h/a%0ab", "-null-", true},
        {"ftp://h/a%00b", "-null-", true},
        {"ftp://h/a?x", "-null-", true},
        // A '%' that begins no escape would read otherwise on the way.
        {"ftp://h/a%zz", "-null-", true},
        {"gopher://h/0/a%4", "-null-", true},
        {"news:alt.x%", "-null-", true},
        {"gopher://h/9/secret/s.txt%1b[0m", "/9/secret/s.txt\x1b[0m", false},
        {"gopher://h/0/s.txt%85%ff", "/0/s.txt\x85\xff", false},
        {"gopher://h/9/secret/s.txt%09x%0A", "-null-", true},
        {"gopher://h/0/a%0Db", "-null-", true},
        {"gopher://h/0/a\tb", "-null-", true},
        {"gopher://h/0/a?x%09y", "-null-", true},
        {"gopher://h/0/a?x", "-null-", true},
        {"gopher://h/7/find?x%09y", "/7/find", false},
        {"gopher://h/7/find%09x?y%09z", "-null-", true},
        {"gopher://h/", "/", false},
        // A message-id is one name with or without its angle brackets; a
        // group is named in lower case.
        {"news:secret@x", "secret@x", false},
        {"news:<secret@x>", "secret@x", false},
        {"news:%3CSecret@X%3E", "Secret@X", false},
        {"news:Alt.Secret/1-5", "alt.secret/1-5", false},
        {"news:alt.%C5%82%ff", "alt.\xc5\x82\xff", false},
        {"news:*", "*", false},
        {"news:secret@x%01", "-null-", true},
        {"news:alt.secret%7f", "-null-", true},
        {"news:alt%20secret", "-null-", true},
        {"news:<secret@x", "-null-", true},
        {"news:secret@x>", "-null-", true},
        {"news:<a>@x>", "-null-", true},
        {"news:alt.x?y", "-null-", true},
        {"news://h/alt.x", "-null-", true},
        // An http path as its origin reads it; the query is apart.
        {"http://h/a%0Ab", "/a\nb", false},
        {"http://h", "/", false},
        {"http://h/a:/news:X?%zz", "/a:/news:X", false},
        {"http://h/a%zz", "-null-", true},
        {"http://h/a%4", "-null-", true},
        {"http://h/a%", "-null-", true},
        // Other schemes have no such name.
        {"file:///a%0Ab", "-null-", false},
    };
    for (const Case& c : cases) {
        HTAddress* a = HTAddress_new(c.text, nullptr);
        ASSERT_NE(a, nullptr) << c.text;
        const char* why = nullptr;
        char* name = HTAddress_name(a, &why);
        EXPECT_EQ(part(name), c.name) << c.text;
        EXPECT_EQ(why != nullptr, c.refused) << c.text;
        free(name);
        HTAddress_delete(a);
    }
}

TEST(HTAddress, RefusesWhatDoesNotFitTheGrammar) {
    struct Case {
        const char* text;
        const char* why;  // a part of the reason
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080:1/secret/s", "two ports"},
        {"http://127.0.0.1:80:8080/x", "two ports"},
        {"http://localhost:8080:7/secret/s", "two ports"},
        {"http://h.dom::80/x", "two ports"},
        {"http://[::1]:80:81/x", "two ports"},
        {"http://h.dom:8080x/x", "not a number from 1 to 65535"},
        {"http://h.dom:0/x", "not a number from 1 to 65535"},
        {"http://h.dom:65536/x", "not a number from 1 to 65535"},
        {"http://h.dom:-1/x", "not a number from 1 to 65535"},
        {"http://a@b@h.dom/x", "'@'"},
        {"http://u:p\"w@h.dom/x", "user information"},
        {"http://u:p\x01w@h.dom/x", "user information"},
        {"http://u:p\x7Fw@h.dom/x", "user information"},
        {"http://u:p w@h.dom/x", "user information"},
        {"http://u:p%zzw@h.dom/x", "user information"},
        {"http:/u:pw@h.dom/x", "\"//\""},
        {"http:u:pw@h.dom/x", "\"//\""},
        {"HTTP:///h.dom/x", "\"//\""},
        {"ftp:/h.dom/x", "\"//\""},
        {"http://h%2Edom/x", "escaped"},
        {"http://h dom/x", "character"},
        {"http://h\x01/x", "character"},
        {"http://h\"/x", "character"},
        {"http://[::1/x", "']'"},
        {"http://[::1]8/x", "follows"},
        {"http://[v1.x]/x", "IPv6"},
        {"http://[::1%25eth0]/x", "IPv6"},
        {"http://:80/x", "no host"},
        {"http://joe@/x", "no host"},
        {"http://.../x", "no host"},
        {"list?t=12:30", "no absolute address"},
        {"/local/x", "no absolute address"},
        {"", "no absolute address"},
    };
    for (const Case& c : cases) {
        const char* why = nullptr;
        HTAddress* a = HTAddress_new(c.text, &why);
        EXPECT_EQ(a, nullptr) << c.text;
        HTAddress_delete(a);
        ASSERT_NE(why, nullptr) << c.text;
        EXPECT_NE(std::string(why).find(c.why), std::string::npos) << c.text << ": " << why;
    }
    EXPECT_EQ(HTAddress_new(nullptr, nullptr), nullptr);
}

TEST(HTAddress, ThePasswordSpanIsTheUserInformationOfTheParse) {
    struct Case {
        const char* text;
        const char* masked;  // HTMaskPassword
    };
    const Case cases[] = {
        {"http://joe:secret@h/x", "http://joe:********@h/x"},
        {"http://joe@h/x", "http://joe@h/x"},
        // A password the parse refuses is masked all the same, to its last '@'.
        {"http://joe:se\"cret@h/x", "http://joe:********@h/x"},
        {"http://joe:se\x01" "cret@h/x", "http://joe:********@h/x"},
        {"http://joe:se\x7F" "cret@h/x", "http://joe:********@h/x"},
        {"http://joe:se cret@h/x", "http://joe:********@h/x"},
        {"http://joe:a@b@h/x", "http://joe:********@h/x"},
        // Where the host of http, ftp and gopher must stand, after any
        // number of slashes.
        {"http:/joe:secret@h/x", "http:/joe:********@h/x"},
        {"http:joe:secret@h/x", "http:joe:********@h/x"},
        {"HTTP:///joe:secret@h/x", "HTTP:///joe:********@h/x"},
        {"HTTP://joe:secret@h/x", "HTTP://joe:********@h/x"},
        // The user information ends where the host part does.
        {"http://h?a:b@c", "http://h?a:b@c"},
        {"http://u:p@h#x@y", "http://u:********@h#x@y"},
        {"ftp://h/a:b@c", "ftp://h/a:b@c"},
        // Schemes without a host part of their own.
        {"news:123@h.dom", "news:123@h.dom"},
        {"mailto:joe@h.dom", "mailto:joe@h.dom"},
        {"NEWS:a:b@h.dom", "NEWS:a:b@h.dom"},
        {"gopher:x//u:p@h", "gopher:x//u:p@h"},
        // Text that is no address of a known scheme is a bare authority.
        {"joe:pw@h:21", "joe:********@h:21"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(take(HTMaskPassword(c.text)), c.masked) << c.text;
        // Where the parse finds a password, the span is exactly it.
        HTAddress* a = HTAddress_new(c.text, nullptr);
        size_t from = 0, to = 0;
        BOOL found = HTPasswordSpan(c.text, strlen(c.text), &from, &to);
        if (a && a->host) {
            EXPECT_EQ(found, a->password ? YES : NO) << c.text;
            if (a->password && found) {
                EXPECT_EQ(std::string(c.text + from, to - from), a->password) << c.text;
            }
        }
        HTAddress_delete(a);
    }
}
