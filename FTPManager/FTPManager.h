#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "FTPManager/FMServer.h"
#include "FTPManager/FTPTransport.h"

/// How far a transfer has come. All sizes are in bytes.
struct FTPProgress {
    std::uint64_t fileSize = 0;           ///< of the whole transfer
    std::uint64_t bytesProcessed = 0;     ///< moved by the latest single step
    std::uint64_t fileSizeProcessed = 0;  ///< moved so far
    float progress = 0;                   ///< fileSizeProcessed ÷ fileSize
};

/// Told how a transfer goes on, on the transfer's worker thread, which waits for the return.
class FTPManagerDelegate {
  public:
    virtual ~FTPManagerDelegate() = default;
    /// After each piece handed to the server. It must not start an operation of the same manager.
    virtual void ftpManagerUploadProgressDidChange(const std::optional<FTPProgress> &progress) {
        static_cast<void>(progress);
    }
};

/// What a manager is doing.
enum class FTPManagerAction : std::int32_t {
    kUpload = 0,
    kFinished = 5,
};

/// A synchronous FTP client. Every operation runs on a worker thread of its own while its caller waits, and
/// returns a plain result; nothing throws. All members may be called from any thread. A manager runs one
/// operation at a time: a second caller waits until it is its turn, in the order of the calls. Before a
/// manager is destroyed all its operations must have returned.
class FTPManager {
  public:
    /// With a transport of its own and default limits.
    FTPManager();
    /// Shares the transport, and with it the open connections, with others. Must not be null.
    explicit FTPManager(std::shared_ptr<FTPTransport> transport);
    ~FTPManager();
    FTPManager(const FTPManager &) = delete;
    FTPManager &operator=(const FTPManager &) = delete;

    /// Stores `data` on the server as the whole file `withFileName` in the destination's folder; an existing
    /// file of that name is replaced. Empty data makes an empty file. `data` need only live until the return.
    ///
    /// True once the server has confirmed that the file is complete. False if the descriptor is invalid
    /// (logged), if `data` is absent, if the name cannot be sent (empty, ".", "..", or with "/", a control
    /// character or a byte 0xFF; nothing is sent then), if the transfer failed (logged) or was cancelled.
    /// What a failed transfer leaves on the server is the server's affair: the old file, a part of the new
    /// one, or none.
    ///
    /// `cancelled` gives the upload up at once, while it waits for its turn as well as while it runs.
    bool uploadData(std::optional<std::string_view> data, std::string_view withFileName,
                    const FMServer *toServer, const std::stop_token &cancelled = {});

    /// Whether the descriptor can be used: it is there, no text is absent, the port is positive. Logs a line
    /// for each rule that it breaks.
    bool _checkFMServer(const FMServer *server) const;

    /// The running upload's progress; nothing when none is running or its size is 0.
    std::optional<FTPProgress> progress() const;

    /// kUpload in a new manager as well as during an upload; kFinished after every transfer.
    FTPManagerAction action() const;
    /// Whether the last transfer that was started has succeeded.
    bool streamSuccess() const;

    /// Not owned; may be null. A change counts from the next piece on, so the old delegate must outlive the
    /// operation that is running.
    std::atomic<FTPManagerDelegate *> delegate = nullptr;

  private:
    class Operations;
    const std::unique_ptr<Operations> operations_;
};

/// Where a file lies on an FTP server; plain texts, nothing escaped.
struct FTPFileLocation {
    std::string user;
    std::string password;
    std::string host;
    std::int32_t port = 21;
    std::string directory;  ///< "htdocs"; slashes at either end do not matter; may be empty
    std::string fileName;
};

/// The URL of that file, "ftp://user:password@host:port/htdocs/name", with every component percent-escaped.
/// Nothing if it cannot be sent: a control character or a byte 0xFF anywhere, no host or one that is none, a
/// port outside 1…65535, a file name that is empty, "." or "..", or that holds "/".
std::optional<std::string> ftpURLForFile(const FTPFileLocation &location);

/// The whole file at an FTP URL as text, byte for byte, over the transport's connections.
/// Nothing if it could not be read to its end for whatever reason, if it is not valid UTF-8, or if
/// `cancelled` was requested before that, which ends the read at once. Blocks the calling thread, which may
/// be any. Logs nothing.
std::optional<std::string> stringWithContentsOfURL(std::string_view url, const FTPTransport &transport,
                                                   std::stop_token cancelled = {});
/// The same over a connection made for this one read, with default limits and without encryption.
std::optional<std::string> stringWithContentsOfURL(std::string_view url);

/// Receives the library's diagnostic lines, each without a line end, one at a time, on whatever thread they
/// arise. It must not call the library.
using FTPManagerLogSink = std::function<void(std::string_view line)>;
/// Replaces the sink, for the whole process; an empty one restores the default, which is standard error. The
/// former sink is not called any more once this returns.
void setFTPManagerLogSink(FTPManagerLogSink sink);
