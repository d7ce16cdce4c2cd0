// The remote-services configuration page of the settings window, driven as
// the user drives it against a real server: a service of a kind added, its
// fields typed, the connect button clicked with the mouse, the questions on
// the way answered from the fixture's queue. The servers' test CA is
// trusted through the storage adapters' CA reader, as a user's
// "storage_ca_file" setting would name it.
//
// Threads: the test's main thread only.
#ifndef TALIQ_TESTS_APP_WINDOWS_SETTINGS_REMOTE_FIXTURE_H_
#define TALIQ_TESTS_APP_WINDOWS_SETTINGS_REMOTE_FIXTURE_H_

#include <gtest/gtest.h>

#include <QTest>
#include <deque>
#include <string>

#include "app/windows/settings_remote_pages.h"
#include "fs/cloud_http.h"
#include "tests/app/windows/settings_fixture.h"
#include "ui/framework/button.h"
#include "ui/framework/transformer.h"

namespace taliq::windows::testing {

class SettingsRemoteTest : public SettingsTest {
 protected:
  // `ca`: the PEM file of the CA that signed the servers' certificates.
  explicit SettingsRemoteTest(const std::string& ca) {
    InstallStorageCaFileReader([ca] { return ca; });
    list_ = settings_->PageAs<TRemoteServicesFrame>("RemoteServicesFrame");
    page_ =
        settings_->PageAs<TRemoteServicesConfigurationFrame>("RemoteServicesConfigurationFrame");
  }
  ~SettingsRemoteTest() override {
    // The page's adapter goes before the CA reader it reads.
    list_->fServiceAdapter.reset();
    InstallStorageCaFileReader(nullptr);
  }

  // Opens the services list, adds a service of `type` and types its fields.
  void TypeService(TZEMLocationType type, const std::string& address, uint16_t port,
                   const std::string& user, const std::string& password) {
    settings_->ShowSetting("RemoteServicesFrame", ui::TZEMGlassStyle::dsWhite);
    list_->AddService(type);
    ASSERT_EQ(settings_->CurrentName(), "RemoteServicesConfigurationFrame");
    page_->AliasEdit->SetText("Test server");
    page_->AddressEdit->SetText(QString::fromStdString(address));
    page_->PortEdit->SetText(QString::number(port));
    page_->KeyEdit->SetText(QString::fromStdString(user));
    page_->SecretEdit->SetText(QString::fromStdString(password));
  }

  // A click on the connect button, as the mouse gives it.
  void ClickConnect() {
    ui::TZEMButton* button = page_->ConnectButton;
    QTest::mouseClick(button, Qt::LeftButton, {},
                      QPoint(button->width() / 2, button->height() / 2));
  }

  void ExpectButton(const char* text, const char* style) {
    EXPECT_EQ(page_->ConnectButton->Text(), text);
    EXPECT_EQ(page_->ConnectButton->Style(), style);
  }

  // Connect with the typed fields, answering `answers` on the way: red
  // "Disconnect", the service stored with its port and the file system's
  // adapter in use; then Disconnect, green "Connect"; then the same again
  // without a question.
  void ExpectConnectAndDisconnect(uint16_t port, std::deque<int> answers) {
    const std::string id = list_->fServiceLocationID;
    questions_.clear();
    const size_t asked = answers.size();
    answers_ = std::move(answers);
    ClickConnect();
    ASSERT_NE(list_->fServiceAdapter, nullptr);
    EXPECT_TRUE(list_->fServiceAdapter->Connected()) << list_->fServiceAdapter->LastError();
    ExpectButton("Disconnect", "red");
    EXPECT_TRUE(store().location_exists(id));
    EXPECT_EQ(store().GetLocationValue(id, "port").AsText(), std::to_string(port));
    EXPECT_EQ(list_->fServiceAdapter->ID(), id);
    EXPECT_EQ(questions_.size(), asked);
    for (const Question& question : questions_) {
      EXPECT_NE(question.buttons, "Ok") << question.text.toStdString();
    }

    ClickConnect();
    EXPECT_FALSE(list_->fServiceAdapter->Connected());
    ExpectButton("Connect", "green");
    questions_.clear();
    ClickConnect();
    ExpectButton("Disconnect", "red");
    EXPECT_TRUE(questions_.empty());
    ClickConnect();
    ExpectButton("Connect", "green");
  }

  // Connect fails: one error box, the button stays green.
  void ExpectConnectFails() {
    questions_.clear();
    ClickConnect();
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_EQ(questions_[0].buttons, "Ok");
    EXPECT_TRUE(questions_[0].text.startsWith("The service could not be connected"))
        << questions_[0].text.toStdString();
    EXPECT_FALSE(list_->fServiceAdapter->Connected());
    ExpectButton("Connect", "green");
  }

  TRemoteServicesFrame* list_ = nullptr;
  TRemoteServicesConfigurationFrame* page_ = nullptr;
};

}  // namespace taliq::windows::testing

#endif  // TALIQ_TESTS_APP_WINDOWS_SETTINGS_REMOTE_FIXTURE_H_
