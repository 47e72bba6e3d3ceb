/*
 * Builds the rows that the menu and the window draw, in layers: one helper sets kind, text and
 * action, and the factories, often built on one another, change only the fields that set their row
 * apart. Whatever a factory leaves alone keeps the default from Row's declaration, so a changed
 * default reaches every such row.
 */
#include "content/ContentRow.h"

namespace sendora {
namespace {

Row make(Row::Kind kind, QString text = {}, Action action = Action::none) {
  Row row;
  row.kind = kind;
  row.text = std::move(text);
  row.action = action;
  return row;
}

}  // namespace

Row Row::plain(QString text) { return make(Kind::text, std::move(text)); }

Row Row::oneLine(QString text) {
  Row row = plain(std::move(text));
  // The kind stays text, so this limit alone tells the row from a plain one, which has 0.
  row.maxLines = 1;
  return row;
}

Row Row::wrapped(QString text, int maxLines) {
  Row row = make(Kind::wrappedText, std::move(text));
  row.maxLines = maxLines;
  return row;
}

Row Row::heading(QString text) { return make(Kind::heading, std::move(text)); }

Row Row::warning(QString text) {
  // Still of kind heading: code that looks only at the kind treats both alike.
  Row row = heading(std::move(text));
  row.emphasized = true;
  return row;
}

Row Row::separator() { return make(Kind::separator); }

Row Row::button(QString text, Action action, bool enabled) {
  Row row = make(Kind::button, std::move(text), action);
  row.enabled = enabled;
  return row;
}

Row Row::prominentButton(QString text, Action action) {
  Row row = button(std::move(text), action);
  row.emphasized = true;
  return row;
}

Row Row::toggle(QString text, Action action, bool checked) {
  Row row = make(Kind::toggle, std::move(text), action);
  row.checked = checked;
  return row;
}

Row Row::link(QString text, Action action) { return make(Kind::link, std::move(text), action); }

Row Row::choice(QString text, Action action, QString subject, bool checked, bool enabled) {
  // A choice is a toggle with a subject. With checked true and enabled false it shows as ticked
  // but cannot be changed.
  Row row = toggle(std::move(text), action, checked);
  row.subject = std::move(subject);
  row.enabled = enabled;
  return row;
}

Row Row::address(QString text) { return make(Kind::address, std::move(text)); }

Row Row::copyButton(QString text, QString address) {
  Row row = button(std::move(text), Action::copyLink);
  // The address travels in subject, since text is only the label; ContentModels::perform does
  // nothing for copyLink, so the renderer has to read it from here.
  row.subject = std::move(address);
  return row;
}

// Nothing to choose from, nothing to open.
Row Row::choiceGroup(QString text, std::vector<Row> choices) {
  // The group keeps Action::none; the toggles inside carry the actions.
  Row row = make(Kind::choices, std::move(text));
  // Must come before the move below, which takes the rows out of the parameter: tested afterwards,
  // a full group would look empty and be disabled.
  row.enabled = !choices.empty();
  row.choices = std::move(choices);
  return row;
}

}  // namespace sendora
