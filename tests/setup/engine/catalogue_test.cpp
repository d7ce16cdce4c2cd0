/*
 * Feeds small XML strings to ParseCatalogue and compares the verdict, the entries in document
 * order and the count of skipped applications. Two kinds of bad input are kept apart: an
 * application with an unacceptable value is skipped and counted while its neighbours survive, but
 * broken XML or a number that cannot be read fails the whole catalogue and leaves no entries. The
 * App helper builds one element whose defaults pass, so a table row spells out little beyond the
 * value it is about. Further tests pin the byte cap, very deep nesting and the file name rule.
 */
#include "setup/engine/catalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace taliq::setup {
namespace {

// One "application" element with the given attributes.
std::string App(const std::string& id, const std::string& name,
                const std::string& version = "1.2.3", const std::string& file = "pkg.zip",
                const std::string& size = "100", const std::string& unpacked = "200",
                const std::string& inner = "") {
  // Arguments are pasted in unescaped, so a caller can put a character reference such as "a&#10;b"
  // or a raw control byte into an attribute. The fullname also carries a literal "<b>", so the
  // rows that expect success rely on a parser that accepts "<" inside an attribute value.
  return "<application id=\"" + id + "\" name=\"" + name + "\" fullname=\"<b>Taliq</b> X\"" +
         " version=\"" + version + "\" filename_mac=\"" + file + "\" size_mac=\"" + size +
         "\" macsize=\"" + unpacked + "\">" + inner + "</application>";
}

TEST(CatalogueTest, ReadsEveryAttributeAndTheDescription) {
  // The first element mixes in things the parser has to pass over: an unknown attribute, a note
  // child and a second description. Its sizes sit on the accepted limits, 2147483647 being the
  // largest 32-bit signed value and 0 being allowed for macsize. The second element writes its id
  // with a namespace prefix.
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<software>"
      "<application id=\"5\" name=\"files\" fullname=\"&lt;b&gt;Taliq&lt;/b&gt; Files\" "
      "version=\"1.3.7\" filename_mac=\"Files-1.3.7.zip\" size_mac=\"2147483647\" macsize=\"0\" "
      "other=\"ignored\"><note>x</note><description><b>New</b> &amp; better<br/></description>"
      "<description>second</description></application>"
      "<application x:id=\"100\" xmlns:x=\"urn:x\" name=\"libraries\" fullname=\"Libs\" "
      "version=\"1.0.0\" filename_mac=\"libs.zip\" size_mac=\"10\" macsize=\"20\"/>"
      "</software>";
  const CatalogueResult r = ParseCatalogue(xml);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.entries.size(), 2u);
  const TRemoteApplicationInfo& files = r.entries[0];
  EXPECT_EQ(files.id, 5);
  EXPECT_EQ(files.Name, "files");
  EXPECT_EQ(files.FullName, "<b>Taliq</b> Files");
  EXPECT_EQ(files.Version, "1.3.7");
  EXPECT_EQ(files.Filename, "Files-1.3.7.zip");
  EXPECT_EQ(files.FileSize, 2147483647);
  EXPECT_EQ(files.OriginalSize, 0);
  // The notes keep their markup, description tags included, so "&amp;" stays escaped here, while
  // the entities of the fullname attribute above are decoded.
  EXPECT_EQ(files.UpdateNotes, "<description><b>New</b> &amp; better<br/></description>");
  EXPECT_FALSE(files.doUpdate);
  EXPECT_EQ(r.entries[1].id, 100);
  EXPECT_EQ(r.entries[1].UpdateNotes, "");
  EXPECT_EQ(r.skipped, 0);
}

struct Case {
  const char* label;
  std::string xml;
  bool ok;
  std::vector<int> ids;  // ids taken, in order
  // Applications left out; compared only when ok is true.
  int skipped;
};

TEST(CatalogueTest, FixtureTable) {
  const std::string five = App("5", "files");
  // Some rows turn on one detail. Id 261 is 256 + 5 and would pass as 5 if cut to 8 bits. An
  // application inside junk is neither taken nor counted, as only software elements are entered.
  // The size 2147483648 is one past the 32-bit signed maximum and skips its entry, whereas "1e3"
  // fails the document. A size_mac of 0 is skipped but a macsize of 0 is taken. Of the six names
  // in the row on the engine's own files, only files.zip passes.
  const Case cases[] = {
      {"empty software", "<software/>", true, {}, 0},
      {"several in order",
       "<software>" + App("0", "update") + App("100", "libraries") + five + App("1", "messenger") +
           "</software>",
       true,
       {0, 100, 5, 1},
       0},
      {"nested software is entered",
       "<software><software>" + five + "</software></software>",
       true,
       {5},
       0},
      {"application outside software", "<catalogue>" + five + "</catalogue>", true, {}, 0},
      {"stray elements around",
       "<!-- c --><?pi x?><software><junk>" + App("1", "messenger") + "</junk>text" + five +
           "<x/></software>",
       true,
       {5},
       0},
      {"top-level application", five, true, {5}, 0},
      {"sibling roots are not XML", five + five, false, {}, 0},
      {"not well-formed", "<software>" + five, false, {}, 0},
      {"mismatched tags", "<software></softwar>", false, {}, 0},
      {"not XML at all", "hello", false, {}, 0},
      {"id not in table",
       "<software>" + App("6", "files") + App("99", "x") + five + "</software>",
       true,
       {5},
       2},
      {"id beyond 8 bits", "<software>" + App("261", "files") + "</software>", true, {}, 1},
      {"negative id", "<software>" + App("-1", "files") + "</software>", true, {}, 1},
      {"name not the key of the id",
       "<software>" + App("5", "media") + App("5", "Files") + App("5", "files ") + "</software>",
       true,
       {},
       3},
      {"bad versions",
       "<software>" + App("5", "files", "1.2") + App("5", "files", "1.2.3.4") +
           App("5", "files", "1.x.3") + App("5", "files", "") + App("5", "files", "1.2.3\x01") +
           "</software>",
       true,
       {},
       5},
      {"traversal and path file names",
       "<software>" + App("5", "files", "1.2.3", "../x.zip") +
           App("5", "files", "1.2.3", "a/b.zip") + App("5", "files", "1.2.3", "/etc/passwd") +
           App("5", "files", "1.2.3", "a\\b.zip") + App("5", "files", "1.2.3", ".hidden") +
           App("5", "files", "1.2.3", "..") + App("5", "files", "1.2.3", "") +
           App("5", "files", "1.2.3", "a b.zip") + App("5", "files", "1.2.3", "a&#10;b") +
           App("5", "files", "1.2.3", "x\x01.zip") + App("5", "files", "1.2.3", "caf\xc3\xa9") +
           App("5", "files", "1.2.3", std::string(256, 'a')) + "</software>",
       true,
       {},
       12},
      {"control character in name",
       "<software>" +
           App("5",
               "fil\x01"
               "es") +
           "</software>",
       true,
       {},
       1},
      {"sizes out of range",
       "<software>" + App("5", "files", "1.2.3", "p.zip", "-1") +
           App("5", "files", "1.2.3", "p.zip", "1", "-5") +
           App("5", "files", "1.2.3", "p.zip", "2147483648") +
           App("5", "files", "1.2.3", "p.zip", "1", "99999999999") + "</software>",
       true,
       {},
       4},
      {"the engine's own files as package names",
       "<software>" + App("5", "files", "1.2.3", "update.lock") +
           App("5", "files", "1.2.3", "update.xml") + App("5", "files", "1.2.3", "UPDATE.XML") +
           App("5", "files", "1.2.3", "resources.bin") +
           App("5", "files", "1.2.3", "files.zip.downloading") +
           App("5", "files", "1.2.3", "files.zip") + "</software>",
       true,
       {5},
       5},
      {"a package of no size",
       "<software>" + App("5", "files", "1.2.3", "p.zip", "0") +
           App("5", "files", "1.2.3", "p.zip", "1", "0") + "</software>",
       true,
       {5},
       1},
      {"size not a number",
       "<software>" + five + App("5", "files", "1.2.3", "p.zip", "1e3") + "</software>",
       false,
       {},
       0},
      {"size missing",
       "<software><application id=\"5\" name=\"files\" version=\"1.0.0\" "
       "filename_mac=\"a.zip\" macsize=\"1\"/></software>",
       false,
       {},
       0},
      {"id not a number", "<software>" + App("five", "files") + "</software>", false, {}, 0},
      {"entity bomb is not expanded",
       "<!DOCTYPE s [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
       "<software>" +
           App("5", "files") + "</software>",
       true,
       {5},
       0},
  };
  for (const Case& c : cases) {
    const CatalogueResult r = ParseCatalogue(c.xml);
    EXPECT_EQ(r.ok, c.ok) << c.label << ": " << r.error;
    std::vector<int> ids;
    for (const TRemoteApplicationInfo& e : r.entries) ids.push_back(e.id);
    // Checked for failing rows too: "size not a number" has a good application before the bad one,
    // and its id must not be handed back.
    EXPECT_EQ(ids, c.ids) << c.label;
    if (c.ok) {
      EXPECT_EQ(r.skipped, c.skipped) << c.label;
    }
  }
}

TEST(CatalogueTest, SizeCap) {
  std::string xml = "<software>" + App("5", "files") + "<!--";
  // The padding lies inside an XML comment, so the document stays well-formed and only its length
  // can get it refused. Padding to the cap less 3 and adding the 3 bytes of "-->" reaches the cap
  // exactly; the closing tag then puts it 11 bytes over.
  xml.resize(kMaxCatalogueBytes - 3, ' ');
  xml += "-->";
  xml += "</software>";
  EXPECT_FALSE(ParseCatalogue(xml).ok);
  // Cuts back into the spaces, dropping the old ending, and leaves room for 3 + 11 bytes, so the
  // new ending lands exactly on the cap, which is still accepted.
  xml.resize(kMaxCatalogueBytes - 11 - 3);
  xml += "--></software>";
  ASSERT_EQ(xml.size(), kMaxCatalogueBytes);
  const CatalogueResult r = ParseCatalogue(xml);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.entries.size(), 1u);
}

TEST(CatalogueTest, DeepNestingUnderTheCapIsWalkedWithoutRecursion) {
  constexpr int kDepth = 199000;
  std::string xml;
  // Each level costs 21 bytes, 10 for the opening tag and 11 for the closing one, so the nesting
  // takes 4,179,000 bytes; the extra 200 are for the application. A walk using one stack frame per
  // level could run out of stack at this depth.
  xml.reserve(kDepth * 21 + 200);
  for (int i = 0; i < kDepth; ++i) xml += "<software>";
  xml += App("5", "files");
  for (int i = 0; i < kDepth; ++i) xml += "</software>";
  // If the cap is ever lowered, this stops the test before a refusal for size could pass for a
  // nesting failure.
  ASSERT_LE(xml.size(), kMaxCatalogueBytes);
  const CatalogueResult r = ParseCatalogue(xml);
  EXPECT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(r.entries[0].id, 5);
}

TEST(CatalogueTest, PlainFileNames) {
  EXPECT_TRUE(IsPlainFileName("Files_1.2-3.zip"));
  EXPECT_TRUE(IsPlainFileName(std::string(255, 'a')));
  // The explicit length keeps the zero byte in the string; without it the string would end at "a".
  EXPECT_FALSE(IsPlainFileName(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace taliq::setup
