// The sprite motifs of the suite's widgets and windows: the unread-counter
// badges, the connecting ring of a dimmed avatar, the contacts window's menu
// icons, the account icon and the settings pages' icons. Each draws one frame
// into the logical 256 x 256 box, like the motifs of motifs.h.
//
// Pure functions; callable from several threads.
#ifndef TALIQ_RESOURCES_GENERATOR_SUITE_MOTIFS_H_
#define TALIQ_RESOURCES_GENERATOR_SUITE_MOTIFS_H_

#include <QPainter>
#include <QString>

namespace taliq::art {

// The counter badge with `digit`: popping in (t from 0 to 1, its last frame
// the loop's first) and breathing (a seamless loop).
void BadgeIntro(QPainter& p, double t, int digit);
void BadgeLoop(QPainter& p, double t, int digit);

// A bright arc running round the rim over a faint track; a seamless loop.
void ConnectingRing(QPainter& p, double t);

// The contacts window's menu icons ("contacts", "groups", "history") on dark
// glass: lighting up towards the middle of the hover sequence and back, and
// the press with a ripple. Both start and end at rest.
void MenuIconHover(QPainter& p, double t, const QString& which);
void MenuIconPress(QPainter& p, double t, const QString& which);

// The account icon: a person in a glowing ring with orbiting lights.
void AccountIcon(QPainter& p, double t);

// The settings pages' icons ("location", "audio", "display"); seamless loops.
void PageIcon(QPainter& p, double t, const QString& page);

}  // namespace taliq::art

#endif  // TALIQ_RESOURCES_GENERATOR_SUITE_MOTIFS_H_
