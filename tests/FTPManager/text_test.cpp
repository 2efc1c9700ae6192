// What the client makes of destinations, URLs, bytes and lines of listings.

#include <gmock/gmock.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Client.h"
#include "FTPManager/FTPListing.h"
#include "FTPManager/Text.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using std::chrono::sys_days;
using std::chrono::sys_seconds;
using Text = std::optional<std::string>;

constexpr sys_seconds kNow = sys_days(2026y / 11 / 23) + 10h;

TEST(Destination, IsTakenApartAndBecomesAUrl) {
    struct Row {
        std::string destination;
        std::int32_t port;
        std::string host;
        Text folder, url;
    };
    LogCapture log;
    for (const Row &row : std::vector<Row>{
             {"example.org", 21, "example.org", {}, "ftp://example.org"},
             {"example.org/", 65535, "example.org", "", "ftp://example.org:65535"},
             {"ftp://example.org/a/b", 2121, "example.org", "a/b", "ftp://example.org:2121/a/b"},
             {"example.org/ü 1%/?#;", 21, "example.org", "ü 1%/?#;",
              "ftp://example.org/%C3%BC%201%25/%3F%23%3B"},
             {"ftp://example.org:21/dir", 21, "example.org:21", "dir", "ftp://example.org:21/dir"},
             {"example.org:21/dir", 2121, "example.org:21", "dir", {}},
             {"example.org?x", 2121, "example.org?x", {}, {}},
             {"example.org/a\r\nDELE b", 21, "example.org", "a\r\nDELE b", {}}}) {
        SCOPED_TRACE(row.destination);
        EXPECT_EQ(fmhost(row.destination), row.host);
        EXPECT_EQ(fmdir(row.destination), row.folder);
        EXPECT_EQ(log.take().size(), row.host.find(':') == std::string::npos ? 0U : 2U) << "a port in it?";
        EXPECT_EQ(ftpURLForPort(row.destination, row.port), row.url);
        log.take();
    }
}

TEST(FileUrl, EscapesEveryPartAndRefusesWhatCannotBeSent) {
    const FTPFileLocation good{"user", "secret", "example.org", 21, "htdocs", "list.txt"};
    EXPECT_EQ(ftpURLForFile(good), "ftp://user:secret@example.org/htdocs/list.txt");
    EXPECT_EQ(ftpURLForFile({"a@b:c", "p/w?#%", "127.0.0.1", 2121, "/my dir/x/", " 1#%?;é"}),
              "ftp://a%40b%3Ac:p%2Fw%3F%23%25@127.0.0.1:2121/my%20dir/x/%201%23%25%3F%3B%C3%A9");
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
    expectRefused(&FTPFileLocation::host, Texts{"", "a b", "a/b", "other@host", "host?", "host:99:1"});
    expectRefused(&FTPFileLocation::port, std::vector<std::int32_t>{-1, 0, 65536});
}

TEST(Utf8, IsToldFromOtherBytes) {
    // Behind eight plain letters as well, since those are looked at in one go.
    for (const std::string before : {"", "abcdefgh"}) {
        for (const std::string good : {"\xC2\x80", "\xED\x9F\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF"})
            EXPECT_TRUE(fm::isValidUtf8(before + good)) << testing::PrintToString(good);
        for (const std::string bad :
             {"\x80", "\xC1\xBF", "\xE2\x82", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"})
            EXPECT_FALSE(fm::isValidUtf8(before + bad)) << testing::PrintToString(bad);
    }
}

std::optional<FTPResource> entryOf(const std::string &line, sys_seconds now = kNow) {
    return fm::parseListingLine(line + "\r\n", now).entry;
}

TEST(ListingLine, IsUnderstoodAsUnixOrDosServersWriteIt) {
    const sys_seconds date = sys_days(2026y / 11 / 22) + 9h + 5min;
    using enum FTPResourceType;
    const std::vector<std::pair<std::string, FTPResource>> lines = {
        {"-rw-r--r--    1 1000     users        1234 Nov 22 09:05 two  blanks and 12:00 .txt",
         {"two  blanks and 12:00 .txt", kFile, 1234, date, 0644, "1000", "users"}},
        {"drwxr-sr-t+ 12 anna staff 4096 Nov 22 09:05  blank before",
         {" blank before", kFolder, 4096, date, 03755, "anna", "staff"}},
        {"-rw-r--r-- 1 Jan 5 18446744073709551615 2026-11-22 09:05:30.5 +0000 \xC3\xBC",
         {"\xC3\xBC", kFile, 18446744073709551615u, date, 0644, "Jan", "5"}},
        {"11-22-26  09:05AM       <DIR>          my folder",
         {.name = "my folder", .type = kFolder, .modificationDate = date}},
    };
    for (const auto &[line, entry] : lines) EXPECT_TRUE(entryOf(line) == entry) << line;
    const auto dateOf = [](const std::string &text, sys_seconds now) {
        return entryOf("-rw-r--r-- 1 a b 1 " + text + " n", now)->modificationDate;
    };
    EXPECT_EQ(dateOf("Nov 24 09:00", kNow), sys_days(2026y / 11 / 24) + 9h) << "a clock that is ahead";
    EXPECT_EQ(dateOf("Nov 25 09:00", kNow), sys_days(2025y / 11 / 25) + 9h);
}

TEST(Listing, GivesTheEntriesOfWholeLinesOrNothing) {
    const std::string file = "-rw-r--r-- 1 a b 1 Jan 02  2020 ";
    const std::string whole = "total 8\r\n" + file + "..\r\n" + file + "x\n\n" + file + "y\r\n";
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        const auto entries = fm::parseListing(whole.substr(0, cut), kNow);
        ASSERT_TRUE(entries) << cut;
        const std::size_t count = cut == whole.size() ? 2 : cut > whole.find('x' + "\n"s) + 1 ? 1 : 0;
        EXPECT_EQ(entries->size(), count) << cut;
    }
    for (const std::string bad :
         {"550 No such folder.", "-rw-r--r-- 1 a b 1 Jan 32  2020 x", "-rw-r--r-- 1 a b Jan 02  2020 x",
          "-rw-r--r-- 1 a b 99999999999999999999 Jan 02  2020 x", "-rw-r--r-- 1 a b 1 Jan 02  2020 "})
        EXPECT_EQ(fm::parseListing(file + "x\r\n" + bad + "\r\n" + file + "y\r\n", kNow), std::nullopt)
            << bad;
}

}  // namespace
