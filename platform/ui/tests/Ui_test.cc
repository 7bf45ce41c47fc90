#include <gtest/gtest.h>

#include <QDialog>
#include <QFileDialog>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "platform/rtl/AppHooks.h"
#include "platform/ui/Application.h"
#include "platform/ui/Prompts.h"
#include "platform/ui/RecordingPrompts.h"
#include "platform/ui/Text.h"
#include "platform/ui/testing/UiTesting.h"

namespace ui {
namespace {

struct UiFixture : ::testing::Test {
  std::vector<std::string> log;
  void SetUp() override {
    testing::EnsureApplication();
    TApplication::SetExceptionLog([this](const std::string& line) { log.push_back(line); });
  }
  void TearDown() override {
    TApplication::SetExceptionLog(nullptr);
    SetPrompts(nullptr);
  }
};

TEST_F(UiFixture, ExceptionReachingTheEventLoopIsLoggedAndTheProgramGoesOn) {
  bool after = false;
  QTimer::singleShot(0, [] { throw std::runtime_error("no se pudo"); });
  QTimer::singleShot(0, [&] { after = true; });
  ASSERT_TRUE(testing::WaitUntil([&] { return after; }));
  EXPECT_EQ(log, std::vector<std::string>{"Error: no se pudo"});
}

TEST_F(UiFixture, RunTimeHooksReachTheApplication) {
  bool ran = false;
  QTimer::singleShot(0, [&] { ran = true; });
  rtl::ProcessMessages();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(rtl::HandleApplicationException(nullptr, std::runtime_error("x")));
  EXPECT_EQ(log, std::vector<std::string>{"Error: x"});
}

TEST_F(UiFixture, RecordingPromptsAnswerFromTheScript) {
  auto owned = std::make_unique<TRecordingPrompts>();
  TRecordingPrompts* fake = owned.get();
  SetPrompts(std::move(owned));
  fake->QueueResult(mrNo);
  fake->QueueInput("Ana");
  fake->QueueCancel();
  EXPECT_EQ(Prompts().MessageDlg("T", "\xBFSeguro?", TMsgKind::Confirmation, mbYes | mbNo), mrNo);
  std::string value = "x";
  EXPECT_TRUE(Prompts().InputQuery("T", "Nombre", value));
  EXPECT_EQ(value, "Ana");
  EXPECT_FALSE(Prompts().InputQuery("T", "Nombre", value));
  EXPECT_EQ(value, "Ana");
  // Script empty: a box gives its first button, an input is cancelled.
  EXPECT_EQ(Prompts().MessageDlg("T", "m", TMsgKind::Warning, mbCancel | mbRetry), mrCancel);
  int index = 1;
  EXPECT_FALSE(Prompts().InputChoice("T", "Elija", "a\nb", index));
  EXPECT_EQ(index, 1);
  Prompts().ShowMessage("Fin de Proceso");
  ASSERT_EQ(fake->Calls().size(), 6u);
  EXPECT_EQ(fake->Calls()[0].Kind, "MessageDlg");
  EXPECT_EQ(fake->Calls()[0].Text, "\xBFSeguro?");
  EXPECT_EQ(fake->Calls()[0].Buttons, mbYes | mbNo);
  EXPECT_EQ(fake->Calls()[5].Kind, "ShowMessage");
  EXPECT_EQ(fake->Calls()[5].Text, "Fin de Proceso");
}

TEST_F(UiFixture, QtMessageBoxShowsTextAndReturnsTheButtonPressed) {
  QString shown;
  testing::OnNextModal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    shown = box->text();
    box->button(QMessageBox::No)->click();
  });
  TQtPrompts prompts;
  EXPECT_EQ(prompts.MessageDlg("Pregunta", "\xBF" "Continuar?", TMsgKind::Confirmation, mbYes | mbNo), mrNo);
  EXPECT_EQ(shown, QString::fromUtf8("\xC2\xBF" "Continuar?"));
}

TEST_F(UiFixture, StandardButtonsSpeakSpanish) {
  QMessageBox box(QMessageBox::Question, "t", "m", QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(box.button(QMessageBox::Yes)->text().remove('&'), QString::fromUtf8("S\xC3\xAD"));
  EXPECT_EQ(box.button(QMessageBox::No)->text().remove('&'), "No");
  QMessageBox cancel(QMessageBox::Warning, "t", "m", QMessageBox::Cancel);
  EXPECT_EQ(cancel.button(QMessageBox::Cancel)->text().remove('&'), "Cancelar");
}

TEST_F(UiFixture, QtFileChooserOpensInTheFolderWithTheFilterAndReturnsTheChoice) {
  char name[] = "/tmp/ui-chooser-XXXXXX";
  const std::string folder = ::mkdtemp(name);
  const std::string file = folder + "/Depurar.DB";
  std::FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  QStringList filters;
  QString directory;
  testing::OnNextModal([&](QWidget* w) {
    auto* dlg = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(dlg, nullptr);
    filters = dlg->nameFilters();
    directory = dlg->directory().absolutePath();
    dlg->selectFile(QString::fromStdString(file));
    static_cast<QDialog*>(dlg)->accept();
  });
  TQtPrompts prompts;
  std::string chosen;
  EXPECT_TRUE(prompts.OpenFileName("", "(*.DB)|*.DB", folder, chosen));
  EXPECT_EQ(chosen, file);
  EXPECT_EQ(filters, QStringList{"(*.DB)"});
  EXPECT_EQ(directory, QString::fromStdString(folder));
  testing::OnNextModal([&](QWidget* w) {
    filters = qobject_cast<QFileDialog*>(w)->nameFilters();
    qobject_cast<QDialog*>(w)->reject();
  });
  EXPECT_FALSE(prompts.OpenFileName("", "Textos|*.txt;*.ini|Todos|*", folder, chosen));
  EXPECT_EQ(filters, (QStringList{"Textos (*.txt *.ini)", "Todos (*)"}));
  EXPECT_EQ(chosen, file);
  std::remove(file.c_str());
  ::rmdir(folder.c_str());
}

TEST_F(UiFixture, RecordingPromptsRecordTheFileChooser) {
  TRecordingPrompts fake;
  fake.QueueInput("/x/depuracion.xml");
  std::string chosen = "/y/old.xml";
  EXPECT_TRUE(fake.OpenFileName("Abrir", "(*.xml)|*.xml", "/x/", chosen));
  EXPECT_EQ(chosen, "/x/depuracion.xml");
  EXPECT_FALSE(fake.OpenFileName("Abrir", "(*.xml)|*.xml", "/x/", chosen));
  EXPECT_EQ(chosen, "/x/depuracion.xml");
  ASSERT_EQ(fake.Calls().size(), 2u);
  EXPECT_EQ(fake.Calls()[0].Kind, "OpenFileName");
  EXPECT_EQ(fake.Calls()[0].Text, "/y/old.xml");
  EXPECT_EQ(fake.Calls()[0].Filter, "(*.xml)|*.xml");
  EXPECT_EQ(fake.Calls()[0].InitialDir, "/x/");
}

TEST_F(UiFixture, QtInputQueryConfirmedAndCancelled) {
  testing::OnNextModal([](QWidget* w) {
    auto* dlg = qobject_cast<QInputDialog*>(w);
    ASSERT_NE(dlg, nullptr);
    dlg->setTextValue(QString::fromUtf8("Se\xC3\xB1or"));
    dlg->accept();
  });
  TQtPrompts prompts;
  std::string value = "x";
  EXPECT_TRUE(prompts.InputQuery("Nombre", "Usuario", value));
  EXPECT_EQ(value, "Se\xF1or");
  testing::OnNextModal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
  EXPECT_FALSE(prompts.InputQuery("Nombre", "Usuario", value));
  EXPECT_EQ(value, "Se\xF1or");
}

TEST_F(UiFixture, OffscreenWindowIsExposedAndGrabbed) {
  QWidget w;
  w.resize(196, 213);
  w.show();
  ASSERT_TRUE(testing::WaitExposed(&w));
  const QString path = QString::fromStdString(::testing::TempDir()) + "/ui_grab.png";
  EXPECT_TRUE(testing::GrabToPng(&w, path));
  QImage img(path);
  EXPECT_EQ(img.size(), QSize(196, 213));
}

TEST_F(UiFixture, CutTextsNamesOnlyTheWidgetsWhoseTextDoesNotFit) {
  QWidget w;
  w.resize(400, 200);
  auto* fits = new QLabel("Silencio", &w);
  fits->setGeometry(10, 10, 300, 30);
  auto* cut = new QLabel("Archivo Configuraci\u00f3n del area de soporte", &w);
  cut->setGeometry(10, 50, 40, 30);
  auto* button = new QPushButton("Grabar Configuracion", &w);
  button->setGeometry(10, 90, 30, 30);
  auto* hidden = new QLabel("oculto y cortado", &w);
  hidden->setGeometry(10, 130, 5, 5);
  hidden->hide();
  w.show();
  ASSERT_TRUE(testing::WaitExposed(&w));
  const QStringList found = testing::CutTexts(&w);
  ASSERT_EQ(found.size(), 2) << found.join("\n").toStdString();
  EXPECT_TRUE(found[0].startsWith("QLabel 'Archivo")) << found[0].toStdString();
  EXPECT_TRUE(found[1].startsWith("QPushButton 'Grabar")) << found[1].toStdString();
  cut->resize(cut->sizeHint());
  button->resize(button->sizeHint());
  EXPECT_TRUE(testing::CutTexts(&w).isEmpty());
}

TEST(UiText, Cp1252RoundTrip) {
  const std::string all = "A\x80\xE1\xF1\xFF";
  EXPECT_EQ(FromQString(ToQString(all)), all);
  EXPECT_EQ(ToQString("\x80"), QString(QChar(0x20AC)));
}

}  // namespace
}  // namespace ui
