#pragma once
// Says something to assistive tools (screen readers) without moving the
// focus: the end of a run, a warning, a changed key.

#include <QAccessible>
#include <QAccessibleAnnouncementEvent>
#include <QObject>
#include <QString>

namespace app {

inline void announce(QObject* source, const QString& message, bool assertive = false) {
  QAccessibleAnnouncementEvent event(source, message);
  event.setPoliteness(assertive ? QAccessible::AnnouncementPoliteness::Assertive
                                : QAccessible::AnnouncementPoliteness::Polite);
  QAccessible::updateAccessibility(&event);
}

}  // namespace app
