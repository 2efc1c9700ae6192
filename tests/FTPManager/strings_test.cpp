#include <gmock/gmock.h>

#include <optional>
#include <string>
#include <vector>

#include "FTPManager/FTPManager.h"
#include "FTPManager/LogCapture.h"
#include "FTPManager/Text.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr const char *kPortWarning =
    "FTPManager warning: there is possibly a port included in your destination url. Define the port in "
    "FMServer.port instead.";

TEST(StringAdditions, TakeDestinationsApart) {
    struct Case {
        std::string destination;
        std::string withoutProtocol;
        std::string host;
        std::optional<std::string> dir;
        bool warns = false;
    };
    const std::vector<Case> cases = {
        {"example.org", "example.org", "example.org", std::nullopt},
        {"example.org/", "example.org/", "example.org", ""},
        {"ftp://example.org/a/b", "example.org/a/b", "example.org", "a/b"},
        {"any-scheme://example.org//a", "example.org//a", "example.org", "/a"},
        {"one://two://three/x", "two://three/x", "two:", "/three/x", true},
        {"ftp://example.org:21/dir", "example.org:21/dir", "example.org:21", "dir", true},
        {"user:secret@example.org/dir", "user:secret@example.org/dir", "user:secret@example.org", "dir",
         true},
        {"example.org:2121", "example.org:2121", "example.org:2121", std::nullopt, true},
        {"example.org/a:b", "example.org/a:b", "example.org", "a:b"},
        {"", "", "", std::nullopt},
    };
    LogCapture log;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.destination);
        const auto expectWarning = [&] {
            EXPECT_EQ(log.take(),
                      c.warns ? std::vector<std::string>{kPortWarning} : std::vector<std::string>{});
        };
        EXPECT_EQ(stringWithoutProtocol(c.destination), c.withoutProtocol);
        expectWarning();
        EXPECT_EQ(fmhost(c.destination), c.host);
        expectWarning();
        EXPECT_EQ(fmdir(c.destination), c.dir);
        expectWarning();
    }
}

TEST(StringAdditions, MakeURLs) {
    struct Case {
        std::string destination;
        std::int32_t port;
        std::optional<std::string> url;
        int warnings = 0;
    };
    const std::vector<Case> cases = {
        {"example.org/htdocs", 21, "ftp://example.org/htdocs"},
        {"/htdocs", 21, std::nullopt},
        {"example.org?x", 2121, std::nullopt},
        {"ftp://example.org/htdocs", 2121, "ftp://example.org:2121/htdocs"},
        {"example.org", 21, "ftp://example.org"},
        {"example.org/", 21, "ftp://example.org"},
        {"127.0.0.1/a/b/", 1, "ftp://127.0.0.1:1/a/b/"},
        {"example.org/my dir", 21, "ftp://example.org/my%20dir"},
        {"example.org/für 100%/a?b#c;d", 21, "ftp://example.org/f%C3%BCr%20100%25/a%3Fb%23c%3Bd"},
        {"ftp://example.org:21/dir", 21, "ftp://example.org:21/dir", 2},
        {"[::1]/dir", 2121, "ftp://[::1]:2121/dir", 2},
        {"example.org:21/dir", 2121, std::nullopt, 2},
        {"", 21, std::nullopt},
        {"exam ple.org/dir", 21, std::nullopt},
        {"example.org", 65536, std::nullopt},
        {"example.org", 0, std::nullopt},
        {"example.org/a\r\nDELE b", 21, std::nullopt},
        {"example.org/a\xFF", 21, std::nullopt},
    };
    LogCapture log;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.destination);
        EXPECT_EQ(ftpURLForPort(c.destination, c.port), c.url);
        EXPECT_EQ(log.take(), std::vector<std::string>(static_cast<std::size_t>(c.warnings), kPortWarning));
    }
}

TEST(ServerCheck, LogsEveryBrokenRuleInOrder) {
    constexpr const char *kNoDestination = "FMServer check failed: destination cannot be nil";
    constexpr const char *kNoUser = "FMServer check failed: username cannot be nil";
    constexpr const char *kNoPassword = "FMServer check failed: password cannot be nil";
    constexpr const char *kBadPort = "FMServer check failed: port cannot be negative";
    const FTPManager manager;
    LogCapture log;

    EXPECT_FALSE(manager._checkFMServer(nullptr));
    EXPECT_THAT(log.take(), ElementsAre("FMServer check failed: server cannot be nil"));

    FMServer server;
    EXPECT_EQ(server.port, 21);
    server.port = 0;
    EXPECT_FALSE(manager._checkFMServer(&server));
    EXPECT_THAT(log.take(), ElementsAre(kNoDestination, kNoUser, kNoPassword, kBadPort));

    server = FMServer::serverWithDestination("example.org", std::nullopt, "");
    server.port = -1;
    EXPECT_FALSE(manager._checkFMServer(&server));
    EXPECT_THAT(log.take(), ElementsAre(kNoUser, kBadPort));

    const FMServer empty = FMServer::serverWithDestination("", "", "");
    EXPECT_TRUE(manager._checkFMServer(&empty));
    const FMServer anonymous = FMServer::anonymousServerWithDestination("example.org");
    EXPECT_EQ(anonymous.username, "anonymous");
    EXPECT_EQ(anonymous.password, "");
    EXPECT_TRUE(manager._checkFMServer(&anonymous));
    EXPECT_THAT(log.take(), IsEmpty());
}

TEST(FileURL, EscapesEveryPart) {
    EXPECT_EQ(ftpURLForFile({"user", "secret", "example.org", 21, "htdocs", "list.txt"}),
              "ftp://user:secret@example.org/htdocs/list.txt");
    EXPECT_EQ(ftpURLForFile({"a@b:c", "p/w?#%", "127.0.0.1", 2121, "/my dir/x/", " 1#%?;é"}),
              "ftp://a%40b%3Ac:p%2Fw%3F%23%25@127.0.0.1:2121/my%20dir/x/%201%23%25%3F%3B%C3%A9");
    EXPECT_EQ(ftpURLForFile({"u", "", "[::1]", 2121, "", "..."}), "ftp://u:@[::1]:2121/...");
}

TEST(FileURL, RefusesWhatCannotBeSent) {
    using namespace std::string_literals;
    const FTPFileLocation good{"user", "secret", "example.org", 21, "htdocs", "name"};
    ASSERT_TRUE(ftpURLForFile(good));

    const auto expectRefused = [&good](auto member, const std::vector<std::string> &values) {
        for (const std::string &value : values) {
            FTPFileLocation location = good;
            location.*member = value;
            EXPECT_EQ(ftpURLForFile(location), std::nullopt) << testing::PrintToString(value);
        }
    };
    const std::vector<std::string> unsendable = {"a\0b"s, "a\r\nDELE b", "\n", "a\x1F", "a\x7F", "a\xFF"};
    for (const auto member : {&FTPFileLocation::user, &FTPFileLocation::password, &FTPFileLocation::host,
                              &FTPFileLocation::directory, &FTPFileLocation::fileName})
        expectRefused(member, unsendable);
    expectRefused(&FTPFileLocation::fileName, {"", ".", "..", "/", "a/b", "../name"});
    expectRefused(&FTPFileLocation::host, {"", "a b", "a/b", "other@host", "host?", "host#", "host:99:1"});
    for (const std::int32_t port : {-1, 0, 65536}) {
        FTPFileLocation location = good;
        location.port = port;
        EXPECT_EQ(ftpURLForFile(location), std::nullopt) << port;
    }
}

TEST(Utf8, IsToldFromOtherBytes) {
    // Behind eight plain letters as well, since those are looked at in one go.
    for (const std::string before : {"", "a", "abcdefgh"}) {
        for (const std::string good :
             {"", "\x7F", "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80",
              "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF"})
            EXPECT_TRUE(fm::isValidUtf8(before + good + "z")) << testing::PrintToString(good);
        for (const std::string bad :
             {"\x80", "\xBF", "\xC0\x80", "\xC1\xBF", "\xC2", "\xE0\x9F\xBF", "\xE2\x82", "\xED\xA0\x80",
              "\xF0\x8F\xBF\xBF", "\xF0\x9F\x98", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF",
              "\xE2\x28\xA1", "\xF0\x9F\x28\x80"}) {
            EXPECT_FALSE(fm::isValidUtf8(before + bad)) << testing::PrintToString(bad);
            EXPECT_FALSE(fm::isValidUtf8(before + bad + "zzzzzzzz")) << testing::PrintToString(bad);
        }
    }
    EXPECT_TRUE(fm::isValidUtf8(std::string_view("\0\0", 2)));
}

}  // namespace
