#include <gmock/gmock.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Client.h"
#include "FTPManager/Text.h"

namespace {

using namespace std::string_literals;
using Text = std::optional<std::string>;

const std::string kPortWarning =
    "FTPManager warning: there is possibly a port included in your destination url. Define the port in "
    "FMServer.port instead.";

std::vector<std::string> warnings(std::size_t count) {
    return std::vector<std::string>(count, kPortWarning);
}

TEST(Destination, IsTakenApart) {
    struct Row {
        std::string destination, withoutProtocol, host;
        Text dir;
        std::size_t warnings = 0;
    };
    LogCapture log;
    for (const Row &row : std::vector<Row>{
             {"example.org", "example.org", "example.org", {}},
             {"example.org/", "example.org/", "example.org", ""},
             {"ftp://example.org/a/b", "example.org/a/b", "example.org", "a/b"},
             {"any-scheme://example.org//a", "example.org//a", "example.org", "/a"},
             {"one://two://three/x", "two://three/x", "two:", "/three/x", 1},
             {"ftp://example.org:21/dir", "example.org:21/dir", "example.org:21", "dir", 1},
             {"user:pw@example.org/dir", "user:pw@example.org/dir", "user:pw@example.org", "dir", 1},
             {"example.org:2121", "example.org:2121", "example.org:2121", {}, 1},
             {"example.org/a:b", "example.org/a:b", "example.org", "a:b"},
             {"", "", "", {}}}) {
        SCOPED_TRACE(row.destination);
        EXPECT_EQ(stringWithoutProtocol(row.destination), row.withoutProtocol);
        EXPECT_EQ(log.take(), warnings(row.warnings));
        EXPECT_EQ(fmhost(row.destination), row.host);
        EXPECT_EQ(log.take(), warnings(row.warnings));
        EXPECT_EQ(fmdir(row.destination), row.dir);
        EXPECT_EQ(log.take(), warnings(row.warnings));
    }
}

TEST(Destination, BecomesAUrl) {
    struct Row {
        std::string destination;
        std::int32_t port;
        Text url;
        std::size_t warnings = 0;
    };
    LogCapture log;
    for (const Row &row : std::vector<Row>{
             {"example.org/htdocs", 21, "ftp://example.org/htdocs"},
             {"ftp://example.org/htdocs", 2121, "ftp://example.org:2121/htdocs"},
             {"example.org", 21, "ftp://example.org"},
             {"example.org/", 21, "ftp://example.org"},
             {"127.0.0.1/a/b/", 1, "ftp://127.0.0.1:1/a/b/"},
             {"example.org", 65535, "ftp://example.org:65535"},
             {"example.org/für 100%/a?b#c;d", 21, "ftp://example.org/f%C3%BCr%20100%25/a%3Fb%23c%3Bd"},
             {"ftp://example.org:21/dir", 21, "ftp://example.org:21/dir", 2},
             {"[::1]/dir", 2121, "ftp://[::1]:2121/dir", 2},
             {"example.org:21/dir", 2121, {}, 2},
             {"example.org?x", 2121, {}},
             {"/htdocs", 21, {}},
             {"", 21, {}},
             {"exam ple.org/dir", 21, {}},
             {"example.org", 65536, {}},
             {"example.org", 0, {}},
             {"example.org/a\r\nDELE b", 21, {}},
             {"example.org/a\xFF", 21, {}}}) {
        SCOPED_TRACE(row.destination);
        EXPECT_EQ(ftpURLForPort(row.destination, row.port), row.url);
        EXPECT_EQ(log.take(), warnings(row.warnings));
    }
}

TEST(ServerCheck, LogsEveryBrokenRuleInOrder) {
    LogCapture log;
    const auto brokenRules = [&](const FMServer *server) {
        EXPECT_EQ(FTPManager()._checkFMServer(server), false);
        std::string words;
        for (const std::string &line : log.take()) words += line.substr(line.find(": ") + 2) + "; ";
        return words;
    };
    EXPECT_EQ(brokenRules(nullptr), "server cannot be nil; ");
    FMServer server;
    EXPECT_EQ(std::exchange(server.port, 0), 21);
    EXPECT_EQ(brokenRules(&server),
              "destination cannot be nil; username cannot be nil; password cannot be nil; port cannot be "
              "negative; ");
    server = FMServer::serverWithDestination("example.org", std::nullopt, "");
    server.port = -1;
    EXPECT_EQ(brokenRules(&server), "username cannot be nil; port cannot be negative; ");
    server = FMServer::anonymousServerWithDestination("");
    EXPECT_TRUE(FTPManager()._checkFMServer(&server));
    EXPECT_EQ(server.username, "anonymous");
    EXPECT_EQ(server.password, "");
    EXPECT_THAT(log.take(), testing::IsEmpty());
}

TEST(FileUrl, EscapesEveryPartAndRefusesWhatCannotBeSent) {
    const FTPFileLocation good{"user", "secret", "example.org", 21, "htdocs", "list.txt"};
    EXPECT_EQ(ftpURLForFile(good), "ftp://user:secret@example.org/htdocs/list.txt");
    EXPECT_EQ(ftpURLForFile({"a@b:c", "p/w?#%", "127.0.0.1", 2121, "/my dir/x/", " 1#%?;é"}),
              "ftp://a%40b%3Ac:p%2Fw%3F%23%25@127.0.0.1:2121/my%20dir/x/%201%23%25%3F%3B%C3%A9");
    EXPECT_EQ(ftpURLForFile({"u", "", "[::1]", 2121, "", "..."}), "ftp://u:@[::1]:2121/...");

    const auto expectRefused = [&good](auto member, const auto &values) {
        for (const auto &value : values) {
            FTPFileLocation location = good;
            location.*member = value;
            EXPECT_EQ(ftpURLForFile(location), std::nullopt) << testing::PrintToString(value);
        }
    };
    using Texts = std::vector<std::string>;
    for (const auto member : {&FTPFileLocation::user, &FTPFileLocation::password, &FTPFileLocation::host,
                              &FTPFileLocation::directory, &FTPFileLocation::fileName})
        expectRefused(member, Texts{"a\0b"s, "a\r\nDELE b", "\r", "\n", "a\x1F", "a\x7F", "a\xFF"});
    expectRefused(&FTPFileLocation::fileName, Texts{"", ".", "..", "/", "a/b", "../name"});
    expectRefused(&FTPFileLocation::host,
                  Texts{"", "a b", "a/b", "other@host", "host?", "host#", "host:99:1"});
    expectRefused(&FTPFileLocation::port, std::vector<std::int32_t>{-1, 0, 65536});
}

TEST(Utf8, IsToldFromOtherBytes) {
    // Behind eight plain letters as well, since those are looked at in one go.
    for (const std::string before : {"", "a", "abcdefgh"}) {
        for (const std::string good :
             {"", "\x7F", "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80",
              "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF"})
            EXPECT_TRUE(fm::isValidUtf8(before + good + "\0"s)) << testing::PrintToString(good);
        for (const std::string bad :
             {"\x80", "\xBF", "\xC0\x80", "\xC1\xBF", "\xC2", "\xE0\x9F\xBF", "\xE2\x82", "\xED\xA0\x80",
              "\xF0\x8F\xBF\xBF", "\xF0\x9F\x98", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF",
              "\xE2\x28\xA1", "\xF0\x9F\x28\x80"}) {
            EXPECT_FALSE(fm::isValidUtf8(before + bad)) << testing::PrintToString(bad);
            EXPECT_FALSE(fm::isValidUtf8(before + bad + "zzzzzzzz")) << testing::PrintToString(bad);
        }
    }
}

}  // namespace
