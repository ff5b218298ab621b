#include "service/DoorlockRequestUnit.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(DoorlockRequestTest, TypeAttributeMatchedWithoutCaseAndTrimmed) {
  struct TCase {
    const char* Text;
    const char* Type;
  };
  const TCase cases[] = {
      {R"(<DoorRequest type="ReadCard"/>)", "ReadCard"},
      {R"(<DoorRequest TYPE="ReadCard"/>)", "ReadCard"},
      {R"(<x Type="  ReadCard	&#13;&#10; "/>)", "ReadCard"},
      {R"(<x type="readcard"/>)", "readcard"},
      {R"(<x kind="ReadCard"/>)", ""},
      {R"(<?xml version="1.0" encoding="GBK"?><!DOCTYPE x><!-- c --><x type="EraseCard"/>)",
       "EraseCard"},
      {R"(<x type="Read Card"/>)", "Read Card"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TDoorlockRequest(c.Text).Type(), c.Type) << c.Text;
  }
}

TEST(DoorlockRequestTest, RejectsTextThatIsNotARequestDocument) {
  const char* texts[] = {
      "",        "   ",           "<DoorRequest type=\"ReadCard\">", "<!-- nothing -->",
      "<a></b>", "not xml at all"};
  for (const char* text : texts) {
    EXPECT_THROW(TDoorlockRequest{text}, EXmlError) << text;
  }
}

TEST(DoorlockRequestTest, PositionsCountMarkupButNotBlankText) {
  const TDoorlockRequest request(
      "<r>\r\n"
      "  <a>zero</a>\n"
      "\t<!--one-->\n"
      "  <![CDATA[two <raw>]]>\n"
      "  <?three value?>\n"
      "  loose text\n"
      "  <b>&lt;five&gt; &amp; &#x4E09; </b>\n"
      "  <c><!--skipped-->six<![CDATA[+cdata]]></c>\n"
      "  <empty/>\n"
      "</r>");
  ASSERT_EQ(request.ChildCount(), 8u);
  EXPECT_EQ(request.ChildValue(0), "zero");
  EXPECT_EQ(request.ChildValue(1), "one");
  EXPECT_EQ(request.ChildValue(2), "two <raw>");
  EXPECT_EQ(request.ChildValue(3), "value");
  EXPECT_EQ(request.ChildValue(4), "\n  loose text\n  ");
  EXPECT_EQ(request.ChildValue(5), "<five> & 三 ");
  EXPECT_EQ(request.ChildValue(6), "six+cdata");
  EXPECT_EQ(request.ChildValue(7), "");
  EXPECT_THROW(request.ChildValue(8), std::out_of_range);
}

TEST(DoorlockRequestTest, DeclarationNamingAnotherEncodingDoesNotChangeTheText) {
  const TDoorlockRequest request(
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><a>张三</a></r>");
  EXPECT_EQ(request.ChildValue(0), "张三");
}

}  // namespace
