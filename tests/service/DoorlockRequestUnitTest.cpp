/*
 * Checks how TDoorlockRequest turns the text of an XML request into a type and a list of child
 * values reached by position. The constructor does the parsing and refuses bad or oversized text
 * with EXmlError, so the tests either expect it to throw or go on to ask the loaded object for
 * Type, ChildCount and ChildValue. ReadIssueCard builds on the same positions to fill a
 * TGuestCard, and fails with different exceptions for a missing position and an unreadable
 * date-time.
 */
#include "service/DoorlockRequestUnit.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Collects the child values in document order through ChildCount and ChildValue, so that a test
// can compare them, and their number, in one expectation.
std::vector<std::string> Values(const TDoorlockRequest& request) {
  std::vector<std::string> values;
  for (std::size_t i = 0; i < request.ChildCount(); ++i) {
    values.push_back(request.ChildValue(i));
  }
  return values;
}

// The attribute's name matches in any case, but its value keeps its own: "readcard" stays as
// written. Blanks are trimmed at the ends only, so "Read Card" keeps its inner space. The
// character references put a real CR and LF into the value, because XML turns only literal line
// breaks in an attribute into spaces. Without a type attribute the result is empty and nothing is
// thrown.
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

// Blank text, unclosed or mismatched tags and a document without a root element are all refused.
// The case with a space before the declaration fails because XML allows a declaration only at the
// very start of the text.
TEST(DoorlockRequestTest, RejectsTextThatIsNotARequestDocument) {
  const char* texts[] = {"", "   ", "<DoorRequest type=\"ReadCard\">", "<!-- nothing -->",
                         "<a></b>", "not xml at all", " <?xml version=\"1.0\"?><r/>",
                         // The declaration of &nbsp; would be in the external subset, which is
                         // never read: the value cannot be taken whole.
                         "<!DOCTYPE r SYSTEM \"r.dtd\"><r type=\"ReadCard\"><a>&nbsp;</a></r>"};
  for (const char* text : texts) {
    // The braces matter: with parentheses this statement would declare a new variable called text
    // instead of constructing a request from it.
    EXPECT_THROW(TDoorlockRequest{text}, EXmlError) << text;
  }
}

// Eight children count here: a, the comment, the CDATA section, the instruction, the loose text,
// b, c and empty. The line breaks and indents between them take no position, but text that is not
// all blank keeps the blanks around it, as position 4 shows. Within c the comment is left out and
// the text and CDATA are joined.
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
  // Positions start at 0, so the count itself is already out of range.
  EXPECT_THROW(request.ChildValue(8), std::out_of_range);
}

TEST(DoorlockRequestTest, WellFormedPrologueAndEpilogueLoadAsTheDocumentAlone) {
  // Four kinds of child give the values 1 to 4, so a prologue or epilogue node wrongly counted as
  // a child would change the list.
  const std::string body = "<r type=\"ReadCard\"><a>1</a><![CDATA[<2>]]><?three 3?><!--4--></r>";
  struct TCase {
    const char* Name;
    std::string Text;
  };
  const TCase cases[] = {
      {"Declaration", "<?xml version=\"1.0\" encoding=\"GBK\" standalone=\"yes\"?>\r\n" + body},
      {"CommentsAndInstructionsAround",
       "<!-- a -->\n<?app x?>\n" + body + "\n<!-- b --><?app y?>\n"},
      {"DoctypeWithInternalSubset",
       "<!DOCTYPE r [\n<!ELEMENT r ANY>\n<!ATTLIST r type CDATA #IMPLIED>\n"
       "<!ENTITY hotel \"Corvane\">\n<!-- c -->\n<?app z?>\n]>\n" +
           body},
      // The external subset is never fetched; nothing in the document needs it.
      {"DoctypeNamingAnExternalSubset", "<!DOCTYPE r SYSTEM \"http://127.0.0.1:9/r.dtd\">" + body},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TDoorlockRequest request(c.Text);
    EXPECT_EQ(request.Type(), "ReadCard");
    EXPECT_EQ(Values(request), (std::vector<std::string>{"1", "<2>", "3", "4"}));
  }
}

// The entity's own &#32; is expanded too, which gives "Cor vane-8". The ATTLIST default would make
// the type "ReadCard" if the parser filled defaults in.
TEST(DoorlockRequestTest, EntitiesOfTheDocumentsOwnAreExpandedButAttributeDefaultsAreNotUsed) {
  const TDoorlockRequest request(
      "<!DOCTYPE r [<!ENTITY hotel \"Cor&#32;vane\"><!ATTLIST r type CDATA \"ReadCard\">]>"
      "<r><a>&hotel;-8</a></r>");
  EXPECT_EQ(request.ChildValue(0), "Cor vane-8");
  // Only a "type" written on the root names the operation.
  EXPECT_EQ(request.Type(), "");
}

// All values together, entities expanded, may come to as much as a request may hold; counted here,
// whatever the XML library's own guard would allow.
TEST(DoorlockRequestTest, ExpandedValuesAreHeldToTheRequestLimit) {
  // The limit works out at 16384 bytes: 8 for the type plus 16376 of text loads, and one byte more
  // does not.
  const auto document = [](const std::string& declarations, const std::string& value) {
    // "ReadCard", the type, counts 8 bytes.
    return "<!DOCTYPE r [" + declarations + "]><r type=\"ReadCard\"><a>" + value + "</a></r>";
  };
  // One &k; expands to 1024 bytes, so 15 of them and 1016 more make 16376, just within the limit,
  // while 17 make 17408. In the nested case m holds ten of them, and using it twice gives 20480
  // bytes from a very short text.
  const std::string tenK = "<!ENTITY k \"" + std::string(1024, 'x') + "\">";
  const auto refs = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      text += "&k;";
    }
    return text;
  };
  struct TCase {
    std::string Text;
    bool Loads;
  };
  const TCase cases[] = {
      {document("", std::string(16376, 'x')), true},
      {document("", std::string(16377, 'x')), false},
      {document(tenK, refs(15) + std::string(1016, 'x')), true},
      {document(tenK, refs(15) + std::string(1017, 'x')), false},
      {document(tenK, refs(17)), false},
      {document(tenK + "<!ENTITY m \"" + refs(10) + "\">", "&m;&m;"), false},
      // The comment and the attribute count as well.
      {document(tenK, "<!--" + refs(0) + std::string(16300, 'c') + "-->" + std::string(100, 'x')),
       false},
      {"<!DOCTYPE r [" + tenK + "]><r type=\"" + refs(17) + "\"/>", false},
  };
  // Failures print the text's size, since the text itself can run to thousands of characters.
  for (const TCase& c : cases) {
    if (c.Loads) {
      EXPECT_NO_THROW(TDoorlockRequest{c.Text}) << c.Text.size();
    } else {
      EXPECT_THROW(TDoorlockRequest{c.Text}, EXmlError) << c.Text.size();
    }
  }
}

// Blank text is dropped only between the root's children; inside a child it is kept. In d the
// blanks on both sides of the comment are joined and the nested element's text is left out, giving
// "  08 ". The "\r\n" becomes "\n" through XML's line-end rule.
TEST(DoorlockRequestTest, ValuesAreTakenWithTheirBlanks) {
  const TDoorlockRequest request(
      "<r><a> </a><b>\t\r\n</b><c> 08 </c><d> <!--x--> 08<e> nested </e> </d>"
      "<f> <![CDATA[ ]]> </f><g>&#32;</g></r>");
  EXPECT_EQ(Values(request), (std::vector<std::string>{" ", "\t\n", " 08 ", "  08 ", "   ", " "}));
}

TEST(DoorlockRequestTest, IssueCardValuesAreReadIntoOneValue) {
  // Default format settings are applied first, so that the date and time texts are not read by
  // settings left from elsewhere.
  ApplyFormatSettings(TFormatSettings());
  // The head fills positions 0 to 5; the dates, times and copy flag follow at 6 to 10. Position 0
  // appears in none of the fields checked below.
  const std::string head = "<r><id/><a>R-1</a><b>00</b><c>01</c><d> 08</d><e>张三</e>";
  const TDoorlockRequest request(head +
                                 "<f>2008-5-3</f><g>9:05</g><h>08-05-04</h><i></i><j>TRUE</j></r>");

  const TGuestCard issue = request.ReadIssueCard();

  EXPECT_EQ(issue.RegisterId, "R-1");
  EXPECT_EQ(issue.RoomBuildingCode, "00");
  EXPECT_EQ(issue.RoomFloorCode, "01");
  EXPECT_EQ(issue.RoomNo, " 08");
  EXPECT_EQ(issue.GuestName, "张三");
  EXPECT_EQ(issue.CheckIn, EncodeDateTime({2008, 5, 3, 9, 5, 0, 0}));
  // The two-digit year is read as 2008, and the empty check-out time counts as midnight.
  EXPECT_EQ(issue.CheckOut, EncodeDateTime({2008, 5, 4, 0, 0, 0, 0}));
  EXPECT_TRUE(issue.IsCopy);

  // A missing position and a date-time that does not read are errors of their own kinds.
  EXPECT_THROW(
      TDoorlockRequest(head + "<f>2008-5-3</f><g/><h>2008-5-4</h><i/></r>").ReadIssueCard(),
      std::out_of_range);
  EXPECT_THROW(TDoorlockRequest(head + "<f>2008-5-3</f><g>25:00</g><h>2008-5-4</h><i/><j/></r>")
                   .ReadIssueCard(),
               EConvertError);
}

// The characters must come through as the UTF-8 they were given in; obeying the declaration would
// turn each of their bytes into a separate character.
TEST(DoorlockRequestTest, DeclarationNamingAnotherEncodingDoesNotChangeTheText) {
  const TDoorlockRequest request(
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><a>张三</a></r>");
  EXPECT_EQ(request.ChildValue(0), "张三");
}

}  // namespace
