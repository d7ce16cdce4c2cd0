// Answers the next question box of the message-box form as a person would:
// once the box shows, its text is kept and its button `index` is pressed.
// The poll is a child of the form and ends with it. Main thread only.
#ifndef TALIQ_TESTS_UI_FRAMEWORK_ANSWER_BOX_H_
#define TALIQ_TESTS_UI_FRAMEWORK_ANSWER_BOX_H_

#include <QObject>
#include <QTimer>
#include <cstddef>
#include <string>

#include "ui/framework/button.h"
#include "ui/framework/html_text.h"
#include "ui/framework/info_box.h"
#include "ui/framework/info_box_form.h"

namespace taliq::ui::testing {

// `question` (borrowed, must outlive the answer) receives the box's text.
inline void AnswerNextBox(TInfoBoxForm* form, size_t index, std::string* question) {
  auto* poll = new QTimer(form);
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, [form, poll, index, question] {
    if (!form->isVisible() || !InfoBoxManager().Showing()) return;
    poll->stop();
    poll->deleteLater();
    *question = form->Description()->GetText().toStdString();
    TZEMButton* button = InfoBoxManager().Buttons().at(index);
    button->OnClick(button);
  });
  poll->start();
}

}  // namespace taliq::ui::testing

#endif  // TALIQ_TESTS_UI_FRAMEWORK_ANSWER_BOX_H_
