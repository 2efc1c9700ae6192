#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "FTPManager/FMServer.h"
#include "FTPManager/FTPResource.h"
#include "FTPManager/FTPTransport.h"

/// How far a transfer has come. All sizes are in bytes.
struct FTPProgress {
    std::uint64_t fileSize = 0;  ///< of the whole transfer
    std::uint64_t bytesProcessed =
        0;  ///< moved by the latest single step, which may be of the transfer before
    std::uint64_t fileSizeProcessed = 0;  ///< moved so far
    float progress = 0;                   ///< fileSizeProcessed ÷ fileSize
};

/// Told how a transfer goes on, on the transfer's worker thread, which waits for the return. It may call
/// abort(), progress() and action(); an operation of the same manager, which would wait for itself, is
/// refused with a log line. It should not throw: the transfer fails then.
class FTPManagerDelegate {
  public:
    virtual ~FTPManagerDelegate() = default;
    /// After each piece handed to the server.
    virtual void ftpManagerUploadProgressDidChange(const std::optional<FTPProgress> &progress) {
        static_cast<void>(progress);
    }
    /// When the server begins to send, and after each piece received from it; nothing if it has not told the
    /// file's size.
    virtual void ftpManagerDownloadProgressDidChange(const std::optional<FTPProgress> &progress) {
        static_cast<void>(progress);
    }
};

/// What a manager is doing or last did. kFinished follows every transfer that was tried, even if there was no
/// connection, but a command only if the server has answered.
enum class FTPManagerAction : std::int32_t {
    kUpload = 0,
    kCreateFolder = 1,
    kList = 2,
    kDownload = 3,
    kCommand = 4,
    kFinished = 5,
};

/// A synchronous FTP client.
///
///     FTPManager manager;
///     const FMServer server = FMServer::serverWithDestination("ftp.example.org/notes", "user", "password");
///     if (!manager.uploadData("text", "note.txt", &server)) ...
///
/// Every operation runs on a worker thread of its own while its caller waits, and returns a plain result;
/// nothing throws. All members may be called from any thread. A manager runs one operation at a time: a
/// second caller waits until it is its turn, in the order of the calls. Before a manager is destroyed all its
/// operations must have returned.
///
/// Every operation first checks the descriptor with _checkFMServer, and gives false, or nothing, if it cannot
/// be used. So does a text that no FTP command can carry: user name, password, destination or name with a
/// control character or a byte 0xFF; and a port above 65535. Names of files and folders to transfer are
/// single: not empty, not "." or "..", without "/". In all these cases nothing is sent and nothing is left
/// behind.
///
/// An operation ends when it is done, when the server refuses, and when the line is dead by the transport's
/// limits. A transfer that fails for such a reason logs one line, for most reasons the same. Requesting
/// `cancelled` gives the operation up at once, while it waits for its turn as well as while it runs: false,
/// or nothing, and no line. The server may have carried out what it was sent before that.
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
    /// True once the server has confirmed that the file is complete. What a failed upload leaves on the
    /// server is the server's affair: the old file, a part of the new one, or none.
    bool uploadData(std::optional<std::string_view> data, std::string_view withFileName,
                    const FMServer *toServer, const std::stop_token &cancelled = {});

    /// The same with the content of a local file, which is read piece by piece, and with its name. False also
    /// if it is not there or no file with a content of its own (a folder, a pipe, a device), or cannot be
    /// read to its end.
    bool uploadFile(const std::optional<std::filesystem::path> &file, const FMServer *toServer,
                    const std::stop_token &cancelled = {});

    /// Makes a folder in the destination's folder. True once the server has confirmed it; false also if there
    /// is something of that name already.
    bool createNewFolder(std::optional<std::string_view> name, const FMServer *atServer,
                         const std::stop_token &cancelled = {});

    /// What lies in the destination's folder, in the server's order, without "." and ".."; hidden files too
    /// where the server can show them. Nothing if the folder cannot be listed, if the listing is longer than
    /// the transport's `mostListingBytes`, or if a line of it is not understood: never a part of the entries.
    std::optional<std::vector<FTPResource>> contentsOfServer(const FMServer *server,
                                                             const std::stop_token &cancelled = {});

    /// Fetches the file of that name from the destination's folder into a local folder, under the same name.
    /// What was there under that name is replaced, and gone as soon as the download has had its turn,
    /// whatever becomes of it: no part of a file is left. If the local file cannot be written, nothing is
    /// asked of the server and nothing is touched. True once the server has confirmed that it has sent all,
    /// and no fewer bytes have come than it said that the file has, when it was asked for the size or when it
    /// began to send.
    bool downloadFile(std::optional<std::string_view> name,
                      const std::optional<std::filesystem::path> &toDirectory, const FMServer *fromServer,
                      const std::stop_token &cancelled = {});

    // Commands. Each has a connection of its own, over IPv4, on which all its lines are sent at once: login,
    // the destination's folder, the command, goodbye. It is judged when the server has closed it, and
    // succeeds if no line of the answers begins with "4" or "5", where each 255 bytes received at once begin
    // a line, too, and a piece that is not UTF-8 counts for nothing. Mind what follows from it: if the folder
    // is not there the result is false, but the server has run the command in the login folder; a connection
    // that is cut amid the answers, or before the first, counts as closed, and is judged by those that had
    // come, which may be none; and a server whose answers are odd enough is misunderstood. Names are not
    // checked, but lines of more than 253 bytes are not sent. A failure to connect logs a line.
    //
    // With a transport that encrypts, a command goes over a connection like a transfer's instead, with the
    // folder and the name in one, and succeeds if the server has confirmed it (by a reply of 2xx). Like a new
    // folder it is never sent twice: where a cut connection leaves open what has become of it, it has failed.

    /// Deletes a file, or an empty folder: a name without "." is taken for a folder, any other for a file.
    /// The wrong one of the two is refused by the server.
    bool deleteFileNamed(std::optional<std::string_view> name, const FMServer *fromServer,
                         const std::stop_token &cancelled = {});
    /// Another name for deleteFileNamed.
    bool deleteFile(std::optional<std::string_view> name, const FMServer *fromServer,
                    const std::stop_token &cancelled = {});
    /// Changes permissions. `to` shows the octal digits as a decimal number: 755 for rwxr-xr-x. False if it
    /// is not in 0...777, or if the server has no such command.
    bool chmodFileNamed(std::optional<std::string_view> name, std::int32_t to, const FMServer *atServer,
                        const std::stop_token &cancelled = {});
    /// Whether the server lets that user in with that password now. True unless the server has refused: some
    /// (pyftpdlib) do not say a refusal where the connection is not encrypted.
    bool checkLogin(const FMServer *server, const std::stop_token &cancelled = {});

    /// Whether the descriptor can be used: it is there, no text is absent, the port is positive. Logs a line
    /// for each rule that it breaks.
    bool _checkFMServer(const FMServer *server) const;

    /// A local file's size in bytes; 0 if it cannot be had.
    std::uint64_t fileSizeOf(const std::filesystem::path &file) const;

    /// The running upload's or download's progress; nothing when none is running, or its size is 0 or
    /// unknown.
    std::optional<FTPProgress> progress() const;

    /// Breaks the running transfer off, which then returns at once, as if it had succeeded: a download leaves
    /// what has come, a listing tells the entries that have come, an upload is cut in a way that the server
    /// can tell from its end. Does nothing when no transfer is running, and does not end commands, which can
    /// be cancelled. Does not wait. Callers that have to know whether a transfer is whole cancel it instead.
    void abort();

    /// kUpload in a new manager as well as during an upload.
    FTPManagerAction action() const;
    /// Whether the last transfer or command that led to kFinished has succeeded.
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

/// What reading a whole file as text came to.
struct FTPText {
    enum class State {
        kText,      ///< `text` holds the whole file, byte for byte
        kRefused,   ///< the server has refused login or file for good (a reply of 5xx), or the URL cannot be
                    ///< sent
        kFailed,    ///< anything that the next attempt may find over: no connection, a line that was cut or
                    ///< fell silent, a reply of 4xx, fewer bytes than the server announced
        kNotText,   ///< the whole file is there, but no valid UTF-8: `bytes` holds it
        kTooLarge,  ///< longer than the transport's `mostTextBytes` or than fits the memory; broken off
        kCancelled,
    };
    State state = State::kFailed;
    std::optional<std::string> text;
    std::string bytes;
};

/// Reads the file at an FTP URL over the transport's connections. Requesting `cancelled` ends the read at
/// once. Blocks the calling thread, which may be any. Logs nothing.
FTPText textWithContentsOfURL(std::string_view url, const FTPTransport &transport,
                              std::stop_token cancelled = {});

/// Whether there is a file at an FTP URL: asked with SIZE, and by beginning to read it where the server does
/// not know SIZE. Nothing if the server cannot be asked or gives no clear answer (4xx, a refused login), or
/// if `cancelled` is requested first. Blocks the calling thread, which may be any. Logs nothing.
std::optional<bool> fileExistsAtURL(std::string_view url, const FTPTransport &transport,
                                    std::stop_token cancelled = {});

/// Whether the server is ready to rename the file at an FTP URL: it is there, and renaming is known and
/// allowed. Changes nothing. False if `cancelled` is requested first. Blocks the calling thread, which may be
/// any. Logs nothing.
bool canRenameFileAtURL(std::string_view url, const FTPTransport &transport, std::stop_token cancelled = {});
/// Gives the file at an FTP URL another name in its folder: true once the server has confirmed it, false if
/// it has refused or the name cannot be sent. Nothing where a cut connection, or giving up, leaves open what
/// has become of it; it is never asked twice. What has the new name already is lost on many servers. Blocks
/// and logs as above.
std::optional<bool> renameFileAtURL(std::string_view url, std::string_view newName,
                                    const FTPTransport &transport, std::stop_token cancelled = {});
/// Deletes the file at an FTP URL. True once the server has confirmed it. Blocks and logs as above.
bool deleteFileAtURL(std::string_view url, const FTPTransport &transport, std::stop_token cancelled = {});

/// The text that textWithContentsOfURL reads; nothing for every state but kText.
std::optional<std::string> stringWithContentsOfURL(std::string_view url, const FTPTransport &transport,
                                                   std::stop_token cancelled = {});
/// The same over a connection made for this one read, with default limits and without encryption.
std::optional<std::string> stringWithContentsOfURL(std::string_view url);

/// Receives the library's diagnostic lines, each without a line end, one at a time, on whatever thread they
/// arise. It must not call the library. If it throws, the line is lost.
using FTPManagerLogSink = std::function<void(std::string_view line)>;
/// Replaces the sink, for the whole process; an empty one restores the default, which is standard error. The
/// former sink is not called any more once this returns.
void setFTPManagerLogSink(FTPManagerLogSink sink);
