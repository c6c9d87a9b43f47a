// A loaded document keeps its parts in memory of its own: what callers take out of it must keep
// working after the document is gone, and its names must match those of other documents.

#include "tests/services/XmlFixture.h"

#include <functional>
#include <string>
#include <utility>

using namespace quellar;
using namespace quellar::testing;

namespace {

using XmlLoadedTreeTest = XmlFixture;

// Takes an element, an attribute value, a name, a second element and a list of names from one
// document, lets go of the document and then uses them all.
TEST_F(XmlLoadedTreeTest, PartsTakenOutOfADocumentOutliveIt)
{
    auto root = Parse("<root><a x=\"1\" y=\"two\"><b>some text</b></a><c z=\"3\"/></root>");
    ASSERT_TRUE(root);
    QuellarPtr<> first;
    // Popping removes the element from its parent, whereas c below is fetched while it stays a
    // child of the root.
    const auto a = QueryAs<XMLTagInterface>(root->PopFirst(first));
    ASSERT_TRUE(a);
    const UStringPtr value(a->GetAttribute(u"y", -1));
    UStringPtr name;
    root->GetName(name);
    QuellarPtr<> remaining;
    const auto c = QueryAs<XMLTagInterface>(root->GetFirst(remaining));
    QuellarPtr<QuellarSmartArray> cNames;
    c->GetAttributeNames(cNames);
    // From here on nothing in the test refers to the root; the two helper references are dropped
    // first because they hold children of it.
    first = nullptr;
    remaining = nullptr;
    root = nullptr;

    EXPECT_EQ(TextOf(value), u"two");
    EXPECT_EQ(TextOf(name), u"root");
    EXPECT_EQ(TextOf(static_cast<QuellarUString*>(cNames->GetBuffer()[0])), u"z");
    EXPECT_EQ(a->SetAttribute(u"x", StringOf(u"changed").get()), 4);
    EXPECT_EQ(a->SetAttributeInt(u"w", 5), 5);
    // An element that came from a released document must still fit into a tree built by hand and
    // be saved with its changes.
    const auto moved = NewTag(u"other");
    ASSERT_EQ(moved->Add(a.get()), 0);
    // The changed attribute keeps its place and the new one goes last. The element that holds just
    // text is written on one line, the others are spread over indented lines.
    EXPECT_EQ(SaveBytes(*moved),
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<other>\r\n\t<a x=\"changed\" y=\"two\" w=\"5\">\r\n"
        "\t\t<b>some text</b>\r\n\t</a>\r\n</other>\r\n");
    // This child was never popped, so it has to survive the loss of its parent too.
    EXPECT_EQ(AttributeOf(*c, u"z"), u"3");
}

// Uses name strings taken from the first document as search keys in the second, so a match must
// depend on the name's text and not on which document the string came from.
TEST_F(XmlLoadedTreeTest, NamesOfOneDocumentFindTheirNamesakesInAnother)
{
    const auto first = Parse("<r><item id=\"1\" kind=\"a\"/></r>");
    // The attributes stand in another order here and the item is not the first child, so a match
    // by position would give the wrong answer.
    const auto second = Parse("<r><other/><item kind=\"b\" id=\"2\"/></r>");
    ASSERT_TRUE(first && second);
    QuellarPtr<XMLTagInterface> item;
    first->FindChild(item, StringOf(u"item").get());
    ASSERT_TRUE(item);
    UStringPtr itemName;
    item->GetName(itemName);
    QuellarPtr<XMLTagInterface> namesake;
    second->FindChild(namesake, itemName.get());
    ASSERT_TRUE(namesake);
    EXPECT_EQ(AttributeOf(*namesake, u"id"), u"2");

    QuellarPtr<QuellarSmartArray> names;
    item->GetAttributeNames(names);
    ASSERT_EQ(names->Count(), 2);
    // The raw pointer stays good because the array named names holds the string.
    auto* id = static_cast<QuellarUString*>(names->GetBuffer()[0]);
    EXPECT_EQ(TextOf(namesake->GetAttribute(id)), u"2");
    // The removal touches the second document alone; the last check reads the first one's
    // attribute of the same name.
    EXPECT_EQ(namesake->RemoveAttribute(id), 0);
    EXPECT_EQ(namesake->GetAttribute(id), nullptr);
    EXPECT_EQ(AttributeOf(*item, u"id"), u"1");
}

// The rule is set on one element after loading. Its sibling has an attribute of the same name from
// the same document and must still want the exact case.
TEST_F(XmlLoadedTreeTest, CaseRuleOfOneLoadedElementLeavesItsSiblingsExact)
{
    const auto root = Parse("<r><a ID=\"1\"/><b ID=\"2\"/></r>");
    ASSERT_TRUE(root);
    const auto children = ChildrenOf(*root);
    ASSERT_EQ(children.size(), 2u);
    const auto a = QueryAs<XMLTagInterface>(children[0]);
    const auto b = QueryAs<XMLTagInterface>(children[1]);
    ASSERT_EQ(a->SetCaseSensitive(0), 0);
    EXPECT_EQ(AttributeOf(*a, u"id"), u"1");
    EXPECT_EQ(AttributeOf(*b, u"id"), u"<null>");
    EXPECT_EQ(AttributeOf(*b, u"ID"), u"2");
}

// A loaded element reads what its document gave it until it is changed; from then on it must be
// the element one would have built by hand, down to walks begun before the change.
TEST_F(XmlLoadedTreeTest, LoadedElementAnswersAsABuiltOneUnderEveryChange)
{
    // The root ends with this call, so each change below works on an element whose document is
    // already gone.
    const auto loaded = [] {
        auto root = Parse("<r><a x=\"1\" y=\"2\">t1<b/>t2<c z=\"3\"/></a></r>");
        QuellarPtr<> a;
        return root ? QueryAs<XMLTagInterface>(root->GetFirst(a)) : nullptr;
    };
    // Builds the same element step by step: two attributes, then t1, b, t2 and c as children, with
    // z on c.
    const auto built = [] {
        auto a = NewTag(u"a");
        a->SetAttribute(u"x", StringOf(u"1").get());
        a->SetAttribute(u"y", StringOf(u"2").get());
        for (const char16_t* part : { u"t1", u"b", u"t2", u"c" }) {
            // The first letter tells the two kinds apart, so a part starting with t becomes text
            // and the others become elements.
            if (part[0] == u't') {
                auto text = Create<XMLTextInterface>();
                text->SetText(StringOf(part).get());
                a->Add(text.get());
            } else {
                auto child = NewTag(part);
                if (part[0] == u'c')
                    child->SetAttribute(u"z", StringOf(u"3").get());
                a->Add(child.get());
            }
        }
        return a;
    };
    // Gives a child a short readable form, the name for an element and the characters for a text.
    const auto nameOrText = [](const QuellarPtr<>& child) {
        const auto tag = QueryAs<XMLTagInterface>(child);
        return tag ? NameOf(*tag) : TextOfChild(child);
    };
    // Each change runs on a loaded and a built element and returns what it saw as one string.
    // Equal strings mean equal behaviour; no expected value is written down, since the built
    // element is the measure.
    const std::pair<const char*, std::function<std::u16string(XMLTagInterface&)>> changes[] = {
        { "walk begun before an add",
            [&](XMLTagInterface& a) {
                QuellarPtr<EnumeratorInterface> walker;
                a.GetEnumerator(walker, 0);
                // The walker already stands on t1 when the new child is added, and the loop reads
                // the current child before it moves on.
                walker->MoveNext();
                a.Add(NewTag(u"d").get());
                std::u16string seen;
                do {
                    InterfaceView* child = nullptr;
                    seen += nameOrText(QuellarPtr<>(walker->Current(child))) + u",";
                } while (walker->MoveNext());
                const auto backwards = QueryAs<BidirectionalEnumeratorInterface>(walker);
                // Result codes go into the string as characters. Counting from 5 keeps small
                // negative codes readable: 0 shows as 5, and -1 shows as 4.
                return seen + static_cast<char16_t>(u'5' + backwards->MovePrev());
            } },
        { "ends popped and read",
            [&](XMLTagInterface& a) {
                QuellarPtr<> first;
                QuellarPtr<> last;
                QuellarPtr<> next;
                // Of t1, b, t2 and c the pops take the two ends, so the reads afterwards should
                // meet b and t2.
                a.PopFirst(first);
                a.PopLast(last);
                return nameOrText(first) + nameOrText(last) + nameOrText(a.GetFirst(next)) + nameOrText(a.GetLast(next));
            } },
        { "text removed, inserted first, cleared",
            [&](XMLTagInterface& a) {
                auto text = QueryAs<XMLTextInterface>(ChildrenOf(a)[0]);
                std::u16string results;
                // The text is held by a reference of its own, so it can be removed and then put
                // back into the same element.
                results += static_cast<char16_t>(u'5' + a.RemoveAll(text.get(), nullptr));
                results += static_cast<char16_t>(u'5' + a.InsertAfterObject(text.get(), nullptr));
                results += static_cast<char16_t>(u'0' + a.Count());
                UStringPtr first;
                results += TextOf(a.GetText(first));
                results += static_cast<char16_t>(u'5' + a.Clear());
                return results + static_cast<char16_t>(u'0' + a.Count()) + Written(a);
            } },
        { "attributes set, removed and handed out",
            [&](XMLTagInterface& a) {
                std::u16string results;
                results += static_cast<char16_t>(u'0' + a.SetAttribute(u"y", StringOf(u"two").get()));
                results += static_cast<char16_t>(u'0' + a.SetAttribute(u"w", StringOf(u"4").get()));
                results += static_cast<char16_t>(u'5' + a.RemoveAttribute(StringOf(u"x").get()));
                QuellarPtr<QuellarSmartArray> names;
                a.GetAttributeNames(names);
                // The list of names is altered after it was handed out. The reads below would show
                // whether that reaches into the element, and a loaded one must behave as a built
                // one does.
                names->Add(StringOf(u"v").get());
                names->RemoveAt(0);
                return results + AttributeOf(a, u"y") + AttributeOf(a, u"w") + AttributeOf(a, u"v") + Written(a);
            } },
        { "text set and dropped",
            [&](XMLTagInterface& a) {
                std::u16string results;
                // The first call puts new content in; the second, with null, takes the text away
                // again. Both codes are recorded.
                results += static_cast<char16_t>(u'5' + a.SetText(StringOf(u"new").get()));
                results += static_cast<char16_t>(u'5' + a.SetText(nullptr));
                UStringPtr text;
                return results + TextOf(a.GetText(text)) + Written(a);
            } },
        { "clones keep the source as it was",
            [&](XMLTagInterface& a) {
                QuellarPtr<> shallow;
                QuellarPtr<> deep;
                // Both clones are taken before the source changes and written out afterwards, so
                // anything they still shared with it would show up.
                a.Clone(shallow, 0);
                a.Clone(deep, 1);
                a.SetAttribute(u"x", StringOf(u"changed").get());
                a.Add(NewTag(u"e").get());
                return Written(*QueryAs<XMLTagInterface>(shallow)) + Written(*QueryAs<XMLTagInterface>(deep)) + Written(a);
            } },
    };
    // Every change gets a fresh pair, so none sees the traces of the one before.
    for (const auto& [what, change] : changes) {
        const auto fromDocument = loaded();
        const auto byHand = built();
        ASSERT_TRUE(fromDocument && byHand);
        EXPECT_EQ(change(*fromDocument), change(*byHand)) << what;
        // Also compares the final state, as a change may answer alike and still leave a different
        // element behind.
        EXPECT_EQ(Written(*fromDocument), Written(*byHand)) << what;
    }
}

// White space folds to one space whatever the length of the runs around it, within a block of
// units, across blocks and across the reader's refills.
TEST_F(XmlLoadedTreeTest, WhiteSpaceFoldsAlikeInShortAndLongRuns)
{
    // A plain model of the rule, one character at a time, against which the parser is measured:
    // any run of white space becomes a single space.
    const auto folded = [](const std::string& raw) {
        std::u16string out;
        // Starting as if after white space drops a leading run. A trailing run still leaves one
        // space, since nothing cuts it off.
        bool white = true;
        for (const char c : raw) {
            const bool isWhite = c == ' ' || c == '\t' || c == '\r' || c == '\n';
            if (isWhite && white)
                continue;
            out.push_back(isWhite ? u' ' : static_cast<char16_t>(c));
            white = isWhite;
        }
        return out;
    };
    const char* separators[] = { " ", "  ", "\t", " \r\n ", "\n" };
    // Between 0 and 19 letters go ahead of the separator, which moves it through 20 offsets. At 0
    // the text begins with white space.
    for (int before = 0; before < 20; ++before) {
        for (const char* separator : separators) {
            // The characters between the separators mean something in markup but are plain content
            // here. The tail has before % 9 letters; when that is 0, the second separator runs
            // into the following space and forms a longer run.
            const std::string raw = std::string(static_cast<size_t>(before), 'a') + separator + "b/c=d?e>f'g" + separator
                + std::string(static_cast<size_t>(before % 9), 'h') + " i";
            std::string escaped;
            // Two characters are written as entities, so folding also has to work right beside
            // replaced references. The expected text is made from the unescaped form.
            for (const char c : raw)
                escaped += c == '>' ? std::string("&gt;") : c == '\'' ? std::string("&apos;") : std::string(1, c);
            const auto tag = Parse("<a v=\"" + escaped + "\">" + escaped + "</a>");
            ASSERT_TRUE(tag) << raw;
            // The same content is checked as attribute value and as element text, and both must
            // fold alike.
            EXPECT_EQ(AttributeOf(*tag, u"v"), folded(raw)) << raw;
            UStringPtr text;
            EXPECT_EQ(TextOf(tag->GetText(text)), folded(raw)) << raw;
        }
    }
    std::string words;
    // Words of 0 to 12 letters with one or two spaces after each. A word of length 0 joins its
    // neighbours' spaces: number 12 ends in two, number 13 is empty and adds one, which makes a
    // run of three.
    for (int i = 0; words.size() < 5000; ++i)
        words += std::string(static_cast<size_t>(i % 13), 'w') + (i % 3 == 0 ? "  " : " ");
    const auto tag = Parse("<a>" + words + "</a>");
    ASSERT_TRUE(tag);
    UStringPtr text;
    // The text ends in white space, so one space must remain at its end, as in the model.
    EXPECT_EQ(TextOf(tag->GetText(text)), folded(words));
}

} // namespace
