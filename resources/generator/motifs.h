// The pictures of the image store: application emblems, wizard pictures,
// message-box icons and window backgrounds.
//
// Sprite motifs draw one frame into the logical 256 x 256 box of the painter
// (the caller scales it to the frame size). A looping motif takes its phase
// `t` in [0, 1), and its frame at t = 1 equals the one at t = 0, so the loop
// runs without a seam; `cycles` repeats the movement within one loop. An
// intro motif takes t in [0, 1] and its last frame equals the first frame of
// the loop that follows it. Pure functions; callable from several threads.
#ifndef TALIQ_RESOURCES_GENERATOR_MOTIFS_H_
#define TALIQ_RESOURCES_GENERATOR_MOTIFS_H_

#include <QPainter>

namespace taliq::art {

void TaliqEmblem(QPainter& p, double t);
void UpdateIntro(QPainter& p, double t);
void UpdateLoop(QPainter& p, double t, double turns);
void InstallLoop(QPainter& p, double t, int cycles);
void UacIntro(QPainter& p, double t);
void UacLoop(QPainter& p, double t, int cycles);
void ErrorIcon(QPainter& p, double t);
void WarningIcon(QPainter& p, double t);
void QuestionIcon(QPainter& p, double t);
void FilesEmblem(QPainter& p, double t, int cycles);
void MediaEmblem(QPainter& p, double t);
void ConnectEmblem(QPainter& p, double t);

// The loader's busy spinner, painted at its frame's own pixel size (the
// painter unscaled, one unit a pixel): spokes round the centre of the top
// `width` x `width` square, the brightest one a full turn per loop, and a
// taller frame shows a faint reflection of the spinner below that square.
void LoadingSpinner(QPainter& p, double t, int width, int height);

// A calm window background, drawn into a logical 512 x 512 box; `variant`
// from 1 selects the colour scheme and the placement of its shapes.
void Background(QPainter& p, int variant);

}  // namespace taliq::art

#endif  // TALIQ_RESOURCES_GENERATOR_MOTIFS_H_
