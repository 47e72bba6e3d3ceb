#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QtGlobal>
#include <optional>
#include <vector>

#include "support/AtomicFile.h"
#include "support/Clock.h"

namespace sendora {

// Remembers, across restarts, which jobs of which service origin this
// computer has already handed to the print system, so that no job prints
// twice. Only recent history is kept (7 days, 500 entries). There is no
// cache: every call reads the file afresh and every change rewrites it whole,
// atomically. Used on the main thread only; shared through a shared_ptr.
//
// Failures are std::filesystem::filesystem_error (reading, creating the
// directory, writing) and DecodingError (a file that is not a ledger); a file
// that cannot be read or decoded is left as it is. Anything but a regular
// file in the ledger's place (a symbolic link, a FIFO) cannot be read, nor
// can a file larger than kLargestFile.
class PrintedJobStore {
 public:
  // The largest file read, and written: 500 entries take some 50 kB, and a
  // file of any size would otherwise be read whole at every job.
  static constexpr qsizetype kLargestFile = 1024 * 1024;

  // How the job ended, as far as anybody can know. A job not known to have
  // left nothing on paper keeps its entry; one proved unprinted has none.
  enum class Ending {
    // On its way to CUPS or in it; what became of it is still to be asked.
    open,
    printed,
    notKnown,
  };

  struct Entry {
    QString server;
    qint64 jobID = 0;
    double timestamp = 0;
    bool submitted = false;
    Ending ending = Ending::open;
    // The job's id in CUPS once lp named it.
    QString cupsJobID;

    bool operator==(const Entry&) const = default;
  };

  // Touches nothing on disk. `now` gives seconds, with fraction, since
  // 2001-01-01 00:00:00 UTC: the epoch of the ledger's timestamps.
  explicit PrintedJobStore(QString file, NowFunction now = systemNow,
                           AtomicFile::FolderSync syncFolder = AtomicFile::syncFolderToDisk);

  const QString& file() const { return file_.path(); }

  // The ledger in the user's data directory.
  static QString defaultFile();
  // The wall clock in the ledger's epoch.
  static double systemNow();

  // The entries of a ledger file's content, in file order; throws
  // DecodingError for content that is not a ledger.
  static std::vector<Entry> decode(const QByteArray& content);
  // The file content for `entries`.
  static QByteArray encode(const std::vector<Entry>& entries);

  // Seconds since the Unix epoch, as CUPS stamps its jobs, of a ledger time.
  static double unixTime(double ledgerTime);

  // Whether `jobId` of `server` was recorded, submitted or not.
  bool contains(qint64 jobId, const QUrl& server);
  std::optional<Entry> find(qint64 jobId, const QUrl& server);
  // Remembers `jobId` of `server` as the newest entry, replacing its older
  // one; the entry written.
  Entry record(qint64 jobId, const QUrl& server, bool submitted, const QString& cupsJobID = {});
  // Remembers how the job, handed to CUPS, ended.
  void settle(qint64 jobId, const QUrl& server, Ending ending, const QString& cupsJobID);
  // Drops the entry of `jobId` of `server`, for a job that is known not to
  // have printed; rewrites the file only when there was one.
  void forget(qint64 jobId, const QUrl& server);

 private:
  // The pruned entries, newest first; written back when pruning dropped any.
  std::vector<Entry> entries();
  // Writes `entry` as the newest, in place of the job's older one.
  Entry put(Entry entry);
  void save(const std::vector<Entry>& entries);

  AtomicFile file_;
  NowFunction now_;
};

}  // namespace sendora
