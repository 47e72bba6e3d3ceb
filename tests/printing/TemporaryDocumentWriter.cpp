// Writes one temporary document into this user's default root, prints its
// file name and removes it again; the shared-computer test runs it as
// another user.
#include <QTextStream>
#include <exception>

#include "printing/TemporaryDocument.h"

int main() {
  QTextStream output(stdout);
  try {
    const sendora::TemporaryDocument document("%PDF-1.4 other user", sendora::TemporaryDocument::defaultRoot());
    output << document.file() << Qt::endl;
    document.remove();
    return 0;
  } catch (const std::exception& error) {
    output << error.what() << Qt::endl;
    return 1;
  }
}
