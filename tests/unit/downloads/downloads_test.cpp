/*
 * Checks how a download is admitted, named, placed and announced. The first tests call the
 * separate steps directly: cleaning a suggested name, finding a free path, deciding who may start
 * a download and writing a file address. The later ones go through the handlers built by
 * main_window_downloads, using a fake application, a real temporary folder and a clock that the
 * test moves. The handlers keep a count of downloads made without a gesture, so the order of calls
 * matters in the test of that limit.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/downloads/downloads.hpp"
#include "core/notify/notifications.hpp"
#include "support/fake_host.hpp"
#include "support/logged_by.hpp"

namespace noxa::downloads {
namespace {

using testing::FakeApplication;
using testing::logged_by;

// The name a server or page suggests, and the single path component it must turn into.
struct NameCase {
  std::string suggested;
  std::string safe;
};

TEST(SafeFileName, KeepsOnlyWhatIsSafeToCreateInTheDownloadFolder) {
  // Only the part after the last slash or backslash survives, then leading dots and outer spaces
  // go: "../../.bashrc" becomes ".bashrc" and then "bashrc". If nothing is left, the fallback name
  // is used. A control character becomes one underscore, as does each byte that is not valid
  // UTF-8, while invisible formatting characters are removed. Some literals are split because a
  // hex escape would otherwise swallow the letter after it, and the name with a zero byte needs
  // its length of 12 given.
  const std::vector<NameCase> cases = {
      {"report.pdf", "report.pdf"},
      {"Résumé – März.pdf", "Résumé – März.pdf"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"..\\..\\windows\\evil.exe", "evil.exe"},
      {".hidden", "hidden"},
      {"...", std::string(FALLBACK_NAME)},
      {"..", std::string(FALLBACK_NAME)},
      {"", std::string(FALLBACK_NAME)},
      {"folder/", std::string(FALLBACK_NAME)},
      {"  spaced name.txt  ", "spaced name.txt"},
      {"name.", "name"},
      {"a\nb\tc\x7f"
       "d.txt",
       "a_b_c_d.txt"},
      {std::string("nul\0byte.txt", 12), "nul_byte.txt"},
      {"\xc2\x85"
       "next-line.txt",
       "_next-line.txt"},
      // A right-to-left override (U+202E) would make "invoicefdp.exe" read as "invoiceexe.pdf".
      {"invoice\u202efdp.exe", "invoicefdp.exe"},
      {"zero\u200bwidth\ufeff.txt", "zerowidth.txt"},
      {"bad\xff\xfe"
       "bytes.txt",
       "bad__bytes.txt"},
      {"overlong\xc0\xaf.txt", "overlong__.txt"},
      {"\u200e.profile", "profile"},
  };
  for (const auto& [suggested, safe] : cases) EXPECT_EQ(safe_file_name(suggested), safe) << suggested;
}

TEST(SafeFileName, ALongNameIsCutOnACharacterBoundaryAndKeepsItsExtension) {
  const std::string ten_thousand(10'000, 'a');
  // The extension is kept and the stem gives way: four bytes go to ".pdf" and the rest of the
  // limit to the stem.
  EXPECT_EQ(safe_file_name(ten_thousand + ".pdf"), std::string(MAXIMUM_NAME_BYTES - 4, 'a') + ".pdf");
  EXPECT_EQ(safe_file_name(ten_thousand), std::string(MAXIMUM_NAME_BYTES, 'a'));
  // Two-byte letters: the cut never splits one.
  std::string accents;
  // Each letter takes two bytes in UTF-8, so this builds a stem of 10,000 bytes.
  for (int index = 0; index < 5'000; ++index) accents += "é";
  const std::string cut = safe_file_name(accents + ".txt");
  EXPECT_LE(cut.size(), MAXIMUM_NAME_BYTES);
  // The expected stem ends on a whole letter only while MAXIMUM_NAME_BYTES - 4 is even. With an
  // odd limit the cut would be one byte shorter and this line would have to change.
  EXPECT_EQ(cut, accents.substr(0, MAXIMUM_NAME_BYTES - 4) + ".txt");
  // An "extension" that is most of the name is not kept whole.
  EXPECT_EQ(safe_file_name("x." + ten_thousand).size(), MAXIMUM_NAME_BYTES);
  // Ten thousand path separators and dots leave nothing.
  EXPECT_EQ(safe_file_name(std::string(10'000, '.')), FALLBACK_NAME);
  EXPECT_EQ(safe_file_name(std::string(10'000, '/')), FALLBACK_NAME);
}

TEST(FreeDestination, NeverChoosesAnExistingNameAndNumbersBeforeTheExtension) {
  std::set<std::string> existing = {"/home/u/Downloads/report.pdf", "/home/u/Downloads/report (2).pdf"};
  // The existence check is passed in, so the search can be tested without touching the disk.
  const auto taken = [&existing](const std::string& path) { return existing.contains(path); };
  // Numbering starts at 2: the plain name and "(2)" are both taken, so "(3)" is the first free
  // one.
  EXPECT_EQ(free_destination("/home/u/Downloads", "report.pdf", taken).value(), "/home/u/Downloads/report (3).pdf");
  EXPECT_EQ(free_destination("/home/u/Downloads/", "new.pdf", taken).value(), "/home/u/Downloads/new.pdf");
  // The name is cleaned before the folder is joined to it, so "../report.pdf" stays inside the
  // folder and is numbered like "report.pdf".
  EXPECT_EQ(free_destination("/home/u/Downloads", "../report.pdf", taken).value(), "/home/u/Downloads/report (3).pdf");
  EXPECT_EQ(numbered_file_name("archive", 2), "archive (2)");
  // Only the last extension counts, so the number goes before ".gz" and not before ".tar.gz".
  EXPECT_EQ(numbered_file_name("archive.tar.gz", 4), "archive.tar (4).gz");

  // With every name taken the search has to give up and return an error. An unbounded search would
  // hang here.
  const auto everything_taken = [](const std::string&) { return true; };
  EXPECT_FALSE(free_destination("/home/u/Downloads", "report.pdf", everything_taken));
  EXPECT_FALSE(free_destination("Downloads", "report.pdf", taken)) << "a relative folder is refused";
  EXPECT_FALSE(free_destination("", "report.pdf", taken));
}

TEST(MayDownload, OnlyTheTopLevelDocumentOnTheProductOrWithAGestureOnAnEmbedHost) {
  using host::DownloadStarter;
  using host::UserGesture;
  struct Case {
    std::string document;
    DownloadStarter starter;
    UserGesture gesture;
    bool allowed;
  };
  // Product subdomains are admitted, but embed hosts must match exactly, so
  // "sub.embed.video.example" is refused. A trailing dot on the host makes no difference. Plain
  // http, frames and the local shell page are refused even with a gesture.
  const std::vector<Case> cases = {
      {"https://noxa.example/files", DownloadStarter::top_level_document, UserGesture::absent, true},
      {"https://noxa.example/files", DownloadStarter::top_level_document, UserGesture::present, true},
      {"https://www.noxa.example/files", DownloadStarter::top_level_document, UserGesture::absent, true},
      {"https://checkout.pay.example/receipt", DownloadStarter::top_level_document, UserGesture::present, true},
      {"https://checkout.pay.example./receipt", DownloadStarter::top_level_document, UserGesture::present, true},
      // A checkout (any embed host) at the top downloads only what the user asked for.
      {"https://checkout.pay.example/receipt", DownloadStarter::top_level_document, UserGesture::absent, false},
      {"https://embed.video.example/v/1", DownloadStarter::top_level_document, UserGesture::absent, false},
      {"https://noxa.example/files", DownloadStarter::embedded_frame, UserGesture::present, false},
      {"https://noxa.example/files", DownloadStarter::unknown_frame, UserGesture::present, false},
      {"http://noxa.example/files", DownloadStarter::top_level_document, UserGesture::present, false},
      {"http://checkout.pay.example/receipt", DownloadStarter::top_level_document, UserGesture::present, false},
      {"https://evil.test/", DownloadStarter::top_level_document, UserGesture::present, false},
      {"https://sub.embed.video.example/", DownloadStarter::top_level_document, UserGesture::present, false},
      {"noxa-asset://localhost/index.html", DownloadStarter::top_level_document, UserGesture::present, false},
      {"", DownloadStarter::top_level_document, UserGesture::present, false},
  };
  for (const auto& [document, starter, gesture, allowed] : cases) {
    // The file's own address is on the product in every row, so the result depends on the
    // document, the starter and the gesture, not on where the file lives.
    const host::DownloadRequest request{"https://noxa.example/file.bin", document, starter, gesture};
    EXPECT_EQ(may_download(request), allowed) << document << " " << static_cast<int>(starter) << " " << static_cast<int>(gesture);
  }
}

TEST(FileAddress, EscapesEverythingButUnreservedCharacters) {
  // Slashes stay as they are because they separate the path, while the space and the parentheses
  // are escaped.
  EXPECT_EQ(file_address("/home/u/Downloads/report (2).pdf"), "file:///home/u/Downloads/report%20%282%29.pdf");
  // Left as they are, "#" would start a fragment, "?" a query and "%" an escape, and the address
  // would point to another file. The accented letter is escaped byte by byte, as C3 and A9.
  EXPECT_EQ(file_address("/tmp/é#?%.txt"), "file:///tmp/%C3%A9%23%3F%25.txt");
}

// The application is declared before the handlers because they are built from it, and members are
// initialised in the order of their declaration.
struct MainWindowDownloads : ::testing::Test {
  FakeApplication application;
  host::DownloadHandlers handlers = main_window_downloads(application);
  // The running test's name is part of the folder's name, so tests of this fixture do not find
  // each other's files.
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("noxa-downloads-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                                "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { std::filesystem::create_directories(folder); }
  // Runs even after a failed assertion. remove_all deletes a symbolic link itself and does not
  // follow it.
  void TearDown() override { std::filesystem::remove_all(folder); }
};

TEST_F(MainWindowDownloads, ARefusalLogsOneLineAndTheDestinationSkipsFilesAndLinks) {
  const host::DownloadRequest from_frame{"https://other.test/x.bin", "https://noxa.example/", host::DownloadStarter::embedded_frame};
  const auto lines = logged_by([&] { EXPECT_FALSE(handlers.admit(from_frame)); });
  EXPECT_EQ(lines, "[noxa-desktop] download cancelled: https://other.test/x.bin\n");

  // The temporary stream is closed at the end of this statement, so the file exists before a
  // destination is asked for.
  std::ofstream(folder / "notes.txt") << "mine";
  // The link points to nothing, so a check that follows links would report the name as free, and
  // writing there would create the link's target instead. The name must count as taken.
  std::filesystem::create_symlink(folder / "nowhere", folder / "notes (2).txt");
  // "../notes.txt" is reduced to "notes.txt", which is a file. "(2)" is the link, so "(3)" is
  // chosen.
  const auto chosen = handlers.destination(folder.string(), "../notes.txt");
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, (folder / "notes (3).txt").string());
}

TEST(UnpromptedDownloads, AFewAMinuteWithoutAGestureAndAsManyAsTheUserAsksFor) {
  FakeApplication application;
  // The handlers read this variable through the reference captured below, so adding to it moves
  // their clock without any sleeping. It has to outlive them.
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  // Only the clock is replaced. The number of downloads and the length of the period keep their
  // defaults, which the steps below show to be three in sixty seconds.
  const auto handlers = main_window_downloads(application, UnpromptedDownloadLimits{.now = [&now] { return now; }});
  const auto request = [](std::string document, host::DownloadStarter starter, host::UserGesture gesture) {
    return host::DownloadRequest{"https://noxa.example/export.csv", std::move(document), starter, gesture};
  };
  const auto product = request("https://noxa.example/files", host::DownloadStarter::top_level_document, host::UserGesture::absent);
  const auto asked = request("https://noxa.example/files", host::DownloadStarter::top_level_document, host::UserGesture::present);
  const auto checkout = request("https://checkout.pay.example/pay", host::DownloadStarter::top_level_document, host::UserGesture::absent);
  const auto frame = request("https://noxa.example/files", host::DownloadStarter::embedded_frame, host::UserGesture::absent);

  // Refusals for other reasons take nothing from the few; each refusal is the one log line.
  const auto lines = logged_by([&] { EXPECT_FALSE(handlers.admit(checkout)); });
  EXPECT_EQ(lines, "[noxa-desktop] download cancelled: https://noxa.example/export.csv\n");
  EXPECT_FALSE(handlers.admit(frame));
  // All three are admitted at the same instant, so they also expire together. That these three
  // pass shows that the two refusals before them used up nothing.
  for (int download = 0; download < 3; ++download) EXPECT_TRUE(handlers.admit(product)) << download;
  EXPECT_FALSE(handlers.admit(product));
  // What the user asks for is never held back, and is not counted.
  EXPECT_TRUE(handlers.admit(asked));
  now += std::chrono::seconds(59);
  // After 59 seconds the first three still count.
  EXPECT_FALSE(handlers.admit(product));
  now += std::chrono::seconds(1);
  // At exactly 60 seconds all three places are free again. The refused attempts and the download
  // the user asked for took none, or fewer than three would be admitted here.
  for (int download = 0; download < 3; ++download) EXPECT_TRUE(handlers.admit(product)) << download;
  EXPECT_FALSE(handlers.admit(product));
}

TEST_F(MainWindowDownloads, TheEndOfADownloadIsANotificationWhoseClickOpensTheFile) {
  auto& desktop = application.fake_notifications();
  handlers.finished("/home/u/Downloads/report (2).pdf");
  handlers.failed("/home/u/Downloads/big.iso", "the connection was reset");
  const auto sent = desktop.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].title, "Download complete");
  // The body shows the last part of the path and leaves the folder out.
  EXPECT_EQ(sent[0].body, "report (2).pdf");
  EXPECT_EQ(sent[1].title, "Download failed");
  // The reason passed to failed() does not appear in the text shown to the user.
  EXPECT_EQ(sent[1].body, "big.iso could not be downloaded.");
  ASSERT_TRUE(desktop.end(0, host::NotificationEnd{host::NotificationResponse::clicked, std::nullopt}));
  // The click only queues the opening on the UI thread. This application has no UI thread running,
  // so the test must drain the queue before it looks at the result.
  application.run_ui_tasks();
  EXPECT_EQ(application.opened_with_system(), std::vector<std::string>{"file:///home/u/Downloads/report%20%282%29.pdf"});
}

TEST_F(MainWindowDownloads, AHundredDownloadsTakeNoPlaceFromThePagesNotifications) {
  // Far more than the table can hold, so older entries must make room for newer ones.
  for (int index = 0; index < 100; ++index) handlers.finished("/home/u/Downloads/file " + std::to_string(index));
  // Their own small table keeps the newest few; the page's stays empty for the page.
  EXPECT_EQ(notify::waiting_notifications(application, notify::NotificationPool::page), 0u);
  EXPECT_EQ(notify::waiting_notifications(application, notify::NotificationPool::downloads), notify::MAX_WAITING_DOWNLOAD_NOTIFICATIONS);
  // The desktop holds as many as the table does, so an entry that loses its place is also no
  // longer waiting there.
  EXPECT_EQ(application.fake_notifications().waiting(), notify::MAX_WAITING_DOWNLOAD_NOTIFICATIONS);
}

}  // namespace
}  // namespace noxa::downloads
