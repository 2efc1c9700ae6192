#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <latch>
#include <thread>

#include "FTPManager/FTPManager.h"
#include "LogCapture.h"
#include "support/ScriptedFtpServer.h"
#include "support/StorageServer.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

FMServer descriptorFor(std::uint16_t port) {
    FMServer server =
        FMServer::serverWithDestination("127.0.0.1/htdocs", StorageServer::kUser, StorageServer::kPassword);
    server.port = port;
    return server;
}

std::string urlOf(std::uint16_t port, const std::string &name) {
    return ftpURLForFile({.user = StorageServer::kUser,
                          .password = StorageServer::kPassword,
                          .host = "127.0.0.1",
                          .port = port,
                          .directory = "htdocs",
                          .fileName = name})
        .value();
}

class RealServer : public testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(storage.port(), 0); }

    std::optional<std::string> read(const std::string &name) const {
        return stringWithContentsOfURL(urlOf(storage.port(), name), *transport);
    }

    StorageServer storage;
    const FMServer server = descriptorFor(storage.port());
    const std::shared_ptr<FTPTransport> transport = std::make_shared<FTPTransport>();
    FTPManager manager{transport};
    LogCapture log;
};

TEST_F(RealServer, TextThatIsNotUtf8OrNoFileReadsAsNothing) {
    std::ofstream(storage.listsFolder() / "latin") << "caf\xE9";
    std::ofstream(storage.listsFolder() / "cut") << "\xE2\x82";
    std::filesystem::create_directory(storage.listsFolder() / "folder");
    for (const std::string name : {"latin", "cut", "folder"}) EXPECT_EQ(read(name), std::nullopt) << name;
    const std::string root = "ftp://qz7m_50281946:w5rt9x2h@127.0.0.1:" + std::to_string(storage.port());
    for (const std::string path :
         {"", "/", "/htdocs", "/htdocs/", "/htdocs/..", "/htdocs/%2e%2e", "/htdocs/cut%0d%0a"})
        EXPECT_EQ(stringWithContentsOfURL(root + path, *transport), std::nullopt) << path;
    EXPECT_EQ(stringWithContentsOfURL("file:///etc/passwd", *transport), std::nullopt);
}

TEST_F(RealServer, ThreadsUploadAndReadAtTheSameTime) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 8;
    std::vector<std::thread> threads;
    std::atomic<int> failures = 0;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            FTPManager own(transport);
            FTPManager &mine = t % 2 == 0 ? manager : own;
            const std::string name = "file" + std::to_string(t);
            for (int round = 0; round < kRounds; ++round) {
                const std::string text(static_cast<std::size_t>(40'000 * round + t),
                                       static_cast<char>('a' + t));
                if (!mine.uploadData(text, name, &server)) ++failures;
                if (read(name) != text) ++failures;
                static_cast<void>(manager.progress());
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_THAT(log.take(), IsEmpty());
}

class CountingDelegate : public FTPManagerDelegate {
  public:
    explicit CountingDelegate(FTPManager &observed) : manager(observed) {}

    void ftpManagerUploadProgressDidChange(const std::optional<FTPProgress> &progress) override {
        latest = progress;
        moved += progress->bytesProcessed;
        mostAtOnce = std::max(mostAtOnce, progress->bytesProcessed);
        thread = std::this_thread::get_id();
        wasUploading &= manager.action() == FTPManagerAction::kUpload && manager.progress().has_value();
        if (!tryAgain) return;
        startedFromWithin |= manager.uploadData("x", "again", tryAgain);
        startedFromWithin |= manager.deleteFile("n", tryAgain);
    }

    FTPManager &manager;
    std::optional<FTPProgress> latest;
    std::uint64_t moved = 0;
    std::uint64_t mostAtOnce = 0;
    std::thread::id thread;
    bool wasUploading = true;
    const FMServer *tryAgain = nullptr;
    bool startedFromWithin = false;
};

TEST_F(RealServer, DelegateFollowsAnUploadOnItsWorker) {
    CountingDelegate delegate(manager);
    manager.delegate = &delegate;
    EXPECT_EQ(manager.progress(), std::nullopt);
    ASSERT_TRUE(manager.uploadData(std::string(100'000, 'x'), "n", &server));
    EXPECT_EQ(delegate.moved, 100'000U);
    EXPECT_EQ(delegate.mostAtOnce, 32768U);
    ASSERT_TRUE(delegate.latest);
    EXPECT_EQ(delegate.latest->fileSize, 100'000U);
    EXPECT_EQ(delegate.latest->fileSizeProcessed, 100'000U);
    EXPECT_FLOAT_EQ(delegate.latest->progress, 1);
    EXPECT_NE(delegate.thread, std::this_thread::get_id());
    EXPECT_TRUE(delegate.wasUploading);
    EXPECT_EQ(manager.progress(), std::nullopt);

    delegate.latest.reset();
    ASSERT_TRUE(manager.uploadData("", "empty", &server));
    EXPECT_FALSE(delegate.latest) << "nothing was moved";

    delegate.tryAgain = &server;
    EXPECT_TRUE(manager.uploadData("x", "n", &server));
    EXPECT_FALSE(delegate.startedFromWithin) << "it would wait for itself";
    manager.delegate = nullptr;
}

TEST(Upload, SendsNothingForWhatCannotBeSent) {
    ScriptedFtpServer scripted;
    const FMServer server = descriptorFor(scripted.port());
    FTPManager manager;
    LogCapture log;
    EXPECT_FALSE(manager.uploadData(std::nullopt, "n", &server));
    for (const std::string name : {"", ".", "..", "a/b", "a\r\nDELE htdocs", "a\xFF"})
        EXPECT_FALSE(manager.uploadData("x", name, &server)) << name;
    const std::vector<void (*)(FMServer &)> changes = {
        [](FMServer &s) { s.username = "u\nDELE x"; },
        [](FMServer &s) { s.password = std::string("p\0", 2); },
        [](FMServer &s) { s.destination = "127.0.0.1/htdocs\r\nDELE x"; },
        [](FMServer &s) { s.destination = "127.0.0.1:99/htdocs"; },
        [](FMServer &s) { s.port = 65536 + s.port; },
    };
    for (const auto change : changes) {
        FMServer changed = server;
        change(changed);
        log.take();
        EXPECT_FALSE(manager.uploadData("x", "n", &changed));
        for (const std::string &line : log.take()) EXPECT_THAT(line, testing::HasSubstr("possibly a port"));
    }
    EXPECT_FALSE(manager.uploadData("x", "n", nullptr));
    EXPECT_THAT(log.take(), ElementsAre("FMServer check failed: server cannot be nil"));
    EXPECT_EQ(scripted.connectionCount(), 0);
}

TEST(Transport, KeepsOneConnectionWarmForReadsAndUploads) {
    ScriptedFtpServer scripted;
    const FMServer server = descriptorFor(scripted.port());
    const auto transport = std::make_shared<FTPTransport>();
    const auto read = [&](const std::string &name) {
        return stringWithContentsOfURL(urlOf(scripted.port(), name), *transport);
    };
    FTPManager manager(transport);
    ASSERT_TRUE(manager.uploadData("text", "n", &server));
    scripted.forgetCommands();

    EXPECT_TRUE(manager.uploadData("other", "n", &server));
    EXPECT_THAT(scripted.commands(), ElementsAre("EPSV", "STOR htdocs/n"));
    scripted.forgetCommands();
    EXPECT_EQ(read("n"), "other");
    EXPECT_THAT(scripted.commands(), ElementsAre("EPSV", "RETR htdocs/n"));
    EXPECT_EQ(read("absent"), std::nullopt);
    FTPManager another(transport);
    EXPECT_TRUE(another.uploadData("", "n", &server));
    EXPECT_EQ(read("n"), "");
    EXPECT_EQ(scripted.connectionCount(), 1);

    FMServer otherLogin = server;
    otherLogin.password = "another";
    EXPECT_TRUE(manager.uploadData("x", "n", &otherLogin));
    EXPECT_EQ(scripted.connectionCount(), 2);
}

TEST(Transport, ThatMustEncryptTellsNoPasswordInPlainText) {
    ScriptedFtpServer plain;
    const FMServer server = descriptorFor(plain.port());
    LogCapture log;
    FTPManager strict(std::make_shared<FTPTransport>(
        TransportOptions{.limits = {}, .tls = TlsMode::kRequired, .caFile = {}}));
    EXPECT_FALSE(strict.uploadData("x", "n", &server));
    EXPECT_FALSE(strict.contentsOfServer(&server));
    EXPECT_FALSE(strict.checkLogin(&server));
    EXPECT_FALSE(strict.deleteFileNamed("n", &server));
    EXPECT_THAT(plain.commands(), testing::Contains(testing::StartsWith("AUTH")));
    EXPECT_THAT(plain.commands(), testing::Each(testing::Not(testing::StartsWith("PASS"))));
    FTPManager lenient(
        std::make_shared<FTPTransport>(TransportOptions{.limits = {}, .tls = TlsMode::kTry, .caFile = {}}));
    EXPECT_TRUE(lenient.uploadData("x", "n", &server));
    EXPECT_TRUE(lenient.checkLogin(&server));
    EXPECT_FALSE(lenient.deleteFileNamed("none.txt", &server));
}

TEST(Manager, SecondCallerWaitsItsTurnAndCanGiveUp) {
    ScriptedFtpServer scripted(Faults{{.at = "STOR", .stalls = true, .times = 1}});
    const FMServer server = descriptorFor(scripted.port());
    FTPManager manager;
    std::stop_source giveUpFirst;
    std::stop_source giveUpSecond;
    std::atomic<bool> first = true;
    std::atomic<bool> third = false;
    std::thread firstCaller([&] { first = manager.uploadData("1", "n", &server, giveUpFirst.get_token()); });
    ASSERT_TRUE(scripted.waitUntilAt("STOR"));
    std::thread secondCaller(
        [&] { EXPECT_FALSE(manager.uploadData("2", "n", &server, giveUpSecond.get_token())); });
    std::thread thirdCaller([&] { third = manager.uploadData("3", "n", &server); });
    giveUpSecond.request_stop();
    secondCaller.join();
    EXPECT_TRUE(manager.progress()) << "the first one still has the turn";
    giveUpFirst.request_stop();
    firstCaller.join();
    thirdCaller.join();
    EXPECT_FALSE(first);
    EXPECT_TRUE(third);
    EXPECT_EQ(scripted.file("htdocs/n"), "3");
}

}  // namespace
