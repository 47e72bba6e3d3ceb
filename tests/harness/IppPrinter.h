#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace sendora::harness {

// A network printer of the test's own: CUPS's IPP Everywhere printer
// simulator, ippeveprinter, as a child of the test on a free port, reached
// by CUPS at 127.0.0.1 and announced through the tests' DNS-SD (it does not
// start without DNS-SD). CUPS finds it there as a printer without a queue
// (lpstat -e); a TestQueue with the driver `everywhere` for its uri() is a
// driverless queue for it. Its print command (tests/harness/ipp-print-command)
// reports printer states a test asks for, holds jobs until released and
// records what it printed. It is stopped and waited for, and its folder
// removed, when it goes.
class IppPrinter {
 public:
  // What the printer printed of one job: every page of the document it was
  // handed, `copies` times.
  struct Printout {
    int pages = 0;
    int copies = 0;
    bool operator==(const Printout&) const = default;
  };

  // Why this run has no IPP printers, for a test to skip with; empty when
  // it has them. They need scripts/test's DNS-SD, on the tests' own system
  // bus, never the computer's.
  static QString unavailableReason();

  // What the printer takes: PDF, so that CUPS's driverless queue sends
  // documents through as PDF and the printer takes copies, and PWG raster;
  // or PWG raster alone, as a printer without PDF, which refuses a PDF that
  // a raw queue hands it as it is.
  enum class Formats { pdfAndRaster, rasterOnly };

  // A printer whose DNS-SD name starts with `prefix` (letters and digits,
  // which CUPS keeps as they are in the name it lists).
  explicit IppPrinter(const QString& prefix = "SendoraIpp", Formats formats = Formats::pdfAndRaster);
  ~IppPrinter();
  IppPrinter(const IppPrinter&) = delete;
  IppPrinter& operator=(const IppPrinter&) = delete;

  // Listening, and announced.
  bool isReady() const { return ready_; }
  // Its DNS-SD service name, under which CUPS lists it (lpstat -e).
  const QString& name() const { return name_; }
  int port() const { return port_; }
  // "ipp://127.0.0.1:<port>/ipp/print".
  QString uri() const;

  // The job printing now and every later one wait until release().
  bool hold();
  void release();
  // Has the printer tell `line` ("STATE: +media-empty", "STATE: -media-empty")
  // from the job it prints now, or else from the next one; a state stays
  // with the printer until a later line takes it back.
  bool report(const QString& line);
  // Sets the black toner's level through the printer's web page, as a
  // technician would; below 10 % the printer reports toner-low.
  bool setTonerLevel(int percent);
  // The printer's own state reasons, as it answers over IPP (CUPS's queue
  // learns them at the next poll of its backend).
  QStringList reasons() const;
  // The jobs it has printed to their end, in the order it printed them.
  QList<Printout> printouts() const;
  int jobsPrinted() const { return static_cast<int>(printouts().size()); }
  // Ends the printer: its port refuses connections and its announcement
  // goes, as a printer switched off does.
  void stop();
  // Switches it off and on again on its port and under its name, as a
  // printer that restarts does: it forgets every job it had. Whether it
  // answers again.
  bool restart();

 private:
  bool start(int port);
  bool answers() const;
  QString controlFile(const char* name) const { return folder_.filePath(name); }

  QTemporaryDir folder_;
  QProcess process_;
  QString name_;
  Formats formats_;
  int port_ = 0;
  bool ready_ = false;
};

}  // namespace sendora::harness
