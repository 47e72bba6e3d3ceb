#pragma once

#include <QObject>
#include <functional>

#include "content/AgentContent.h"
#include "content/ContentRow.h"

namespace sendora {

// What a front end needs of the running agent, and all it may touch: the
// state the content is drawn from, the controls' effect, news of changes,
// and the one request only a front end with a window can serve.
class ContentHost {
 public:
  virtual ~ContentHost() = default;

  virtual ContentState contentState() = 0;
  // Calls the one model operation behind a control.
  virtual void perform(Action action, bool checked, const QString& subject) = 0;
  // Calls `react` after every change of any model, for as long as `context` exists.
  virtual void onContentChange(QObject* context, const std::function<void()>& react) = 0;
  // What shows the window; none for a front end without one.
  virtual void setWindowShower(std::function<void()> show) = 0;
  // Whether a tray shows the agent's icon, as the front end last found it:
  // where none does, the agent says how else to reach it.
  virtual void setTrayShown(bool shown) = 0;
  // The user came back to the application: settings changed meanwhile
  // outside it are read again.
  virtual void activated() = 0;
};

// A way of showing the agent to the user: the tray and the window, or lines
// on standard output.
class FrontEnd {
 public:
  virtual ~FrontEnd() = default;

  // After the agent's launch: shows what the front end shows from the start.
  virtual void launched() = 0;
};

}  // namespace sendora
