#pragma once

#include <QString>

namespace sendora {

// This user's folder for what the agent keeps while it runs (documents
// being printed, the control socket): "$XDG_RUNTIME_DIR/com.orvane.sendora.agent"
// when that variable names a directory of this user, else a folder with the
// user id in its name in the temporary directory, which every user shares.
// Only the path: whoever uses the folder makes sure it is private.
QString runtimeRoot();

}  // namespace sendora
