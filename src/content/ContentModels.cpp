/*
 * Connects the drawn content to the models in both directions. For drawing, the models' current
 * values are copied into one ContentState; for controls, an Action is turned into a call on the
 * model that owns the setting. Nothing is cached here, so the effect of a control shows only in
 * the next snapshot.
 */
#include "content/ContentModels.h"

#include "support/DesktopOpener.h"

namespace sendora {

ContentState ContentModels::snapshot() const {
  // The version is not set below: ContentState's own initializer fills it with the running one.
  ContentState state;
  state.status = agent.status();
  state.notice = agent.notice();
  state.noticeIsTrouble = agent.noticeIsTrouble();
  state.isFailing = agent.isFailing();
  // Left empty without credentials, which keeps the rule that a device name is present exactly
  // while linked.
  if (agent.credentials()) state.deviceName = agent.credentials()->deviceName;
  state.isLinking = agent.isLinking();
  if (agent.approvalPage()) state.approvalPage = openedForm(*agent.approvalPage());
  state.printers = agent.printers();
  state.sharing = agent.sharing();
  state.sharingMessage = sharing.message();
  state.recentJobs = agent.recentJobs();
  state.origin = agent.baseURL().toString();
  state.credentialStore = agent.storeDescription();
  state.proxy = agent.proxyDescription();
  state.loops = agent.loops();
  state.needsAttention = updates.needsAttention();
  state.hasUpdate = updates.hasUpdate();
  state.updateInfo = updates.info();
  state.openAtLogin = login.isEnabled();
  state.loginMessage = login.message();
  state.notifications = notifications.isEnabled();
  return state;
}

// Const although it changes the models: the struct holds them by reference, and only those
// references are const.
void ContentModels::perform(Action action, bool checked, const QString& subject) const {
  // Without a default case, a compiler that checks enum switches can point out an Action added
  // without a branch.
  switch (action) {
    case Action::dismissUnsupported:
      updates.dismissUnsupported();
      return;
    case Action::downloadUpdate:
      updates.downloadUpdate();
      return;
    case Action::link:
      agent.link();
      return;
    // Giving up an attempt and ending a link share one call, so a change to unlink() reaches both
    // controls.
    case Action::cancelLinking:
    case Action::unlink:
      agent.unlink();
      return;
    case Action::openSetup:
      agent.openSetup();
      return;
    case Action::setOpenAtLogin:
      login.setEnabled(checked);
      return;
    case Action::openLoginItemsSettings:
      login.openLoginItemsSettings();
      return;
    case Action::setNotifications:
      notifications.setEnabled(checked);
      return;
    case Action::openSupport:
      // Calling an empty std::function throws, so this one and quit must be set.
      openSupport();
      return;
    case Action::quit:
      quit();
      return;
    // A file that cannot be written leaves the choice to this run only; the
    // check box shows it all the same, and the settings' message says so.
    case Action::setPrinterShared:
      sharing.choose(subject, checked);
      return;
    // The desktop's clipboard is the renderer's: no model changes.
    case Action::copyLink:
    case Action::none:
      return;
  }
}

}  // namespace sendora
