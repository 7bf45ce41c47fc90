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
#include <QTreeView>
#include <QHeaderView>
#include <QLocale>
#include <QWidget>
#include <unistd.h>
#include <utime.h>

#include <clocale>
#include <cstdio>
#include <ctime>
#include <fstream>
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

// A folder of its own holding Depurar.DB of Size bytes; removed with it.
struct ChooserFolder {
  explicit ChooserFolder(std::size_t Size) {
    char name[] = "/tmp/ui-chooser-XXXXXX";
    folder = ::mkdtemp(name);
    file = folder + "/Depurar.DB";
    std::ofstream(file, std::ios::binary) << std::string(Size, 'x');
  }
  ~ChooserFolder() {
    std::remove(file.c_str());
    ::rmdir(folder.c_str());
  }
  std::string folder, file;
};

TEST_F(UiFixture, QtFileChooserOpensInTheFolderWithTheFilterAndReturnsTheChoice) {
  const ChooserFolder chooser(0);
  const std::string& folder = chooser.folder;
  const std::string& file = chooser.file;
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
}

TEST_F(UiFixture, QtFileChooserFitsItsColumnsAndWritesDatesInSpanish) {
  const ChooserFolder chooser(1536);
  // 5 January 2024, 14:30 local time.
  std::tm when{.tm_sec = 0, .tm_min = 30, .tm_hour = 14, .tm_mday = 5, .tm_mon = 0, .tm_year = 124, .tm_wday = 0,
               .tm_yday = 0, .tm_isdst = -1, .tm_gmtoff = 0, .tm_zone = nullptr};
  const ::utimbuf times{std::mktime(&when), std::mktime(&when)};
  ASSERT_EQ(::utime(chooser.file.c_str(), &times), 0);
  QStringList shown, cut;
  std::vector<std::string> narrow;
  testing::OnNextModal([&](QWidget* w) {
    auto* view = w->findChild<QTreeView*>("treeView");
    ASSERT_NE(view, nullptr);
    QAbstractItemModel* model = view->model();
    auto row = [&]() -> QModelIndex {
      const QModelIndex root = view->rootIndex();
      for (int r = 0; r < model->rowCount(root); ++r)
        if (model->index(r, 0, root).data().toString() == "Depurar.DB") return model->index(r, 0, root);
      return {};
    };
    ASSERT_TRUE(testing::WaitUntil([&] { return row().isValid(); }));
    testing::ProcessEvents();
    const QModelIndex found = row();
    for (int c = 1; c <= 3; ++c) shown << found.siblingAtColumn(c).data().toString();
    for (int c = 1; c <= 3; ++c) {
      const int need = std::max(static_cast<QAbstractItemView*>(view)->sizeHintForColumn(c), view->header()->sectionSizeHint(c));
      if (view->header()->sectionSize(c) < need)
        narrow.push_back(std::to_string(c) + ": " + std::to_string(view->header()->sectionSize(c)) + " < " +
                         std::to_string(need));
    }
    cut = testing::CutTexts(w);
    qobject_cast<QDialog*>(w)->reject();
  });
  TQtPrompts prompts;
  std::string chosen;
  EXPECT_FALSE(prompts.OpenFileName("", "(*.DB)|*.DB", chooser.folder, chosen));
  ASSERT_EQ(shown.size(), 3);
  EXPECT_EQ(shown[0].toStdString(), "1,50 KiB");
  EXPECT_EQ(shown[2].toStdString(), "5/1/24 14:30");
  EXPECT_EQ(narrow, std::vector<std::string>());
  EXPECT_EQ(cut, QStringList());
}

TEST_F(UiFixture, MessageBoxesWithoutATitleCarryTheProgramsName) {
  const QString before = QCoreApplication::applicationName();
  QCoreApplication::setApplicationName(QString::fromUtf8("Configuración Depurador"));
  QStringList titles;
  // Notes the next box's title and closes it.
  auto note = [&titles] {
    testing::OnNextModal([&titles](QWidget* w) {
      titles << w->windowTitle();
      qobject_cast<QMessageBox*>(w)->button(QMessageBox::Ok)->click();
    });
  };
  note();
  TQtPrompts prompts;
  prompts.MessageDlg("", "uno", TMsgKind::Warning, mbOK);
  note();
  prompts.MessageDlg("Aviso", "dos", TMsgKind::Warning, mbOK);
  note();
  prompts.ShowMessage("tres");
  QCoreApplication::setApplicationName(before);
  EXPECT_EQ(titles, (QStringList{QString::fromUtf8("Configuración Depurador"), "Aviso",
                                 QString::fromUtf8("Configuración Depurador")}));
}

TEST_F(UiFixture, QtSpeaksSpanishAndTheCLibraryKeepsItsFormats) {
  EXPECT_EQ(QLocale().language(), QLocale::Spanish);
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  // A user's locale in every category: all but the character type go back to "C".
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  KeepCFormats();
  for (int category : {LC_NUMERIC, LC_TIME, LC_COLLATE, LC_MONETARY, LC_MESSAGES})
    EXPECT_STREQ(std::setlocale(category, nullptr), "C") << category;
  EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C.UTF-8");
  char number[16];
  std::snprintf(number, sizeof number, "%.1f", 1.5);
  EXPECT_STREQ(number, "1.5");
  std::setlocale(LC_ALL, "C");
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
