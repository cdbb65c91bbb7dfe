// The parameter words by their names on the panels, and the differences between two sets.
#include "params/ParameterNames.h"

#include <gtest/gtest.h>

#include <set>

using namespace kavex::params;

namespace {

// Row and column count from 0: teach(0, 0) is 16, the first word after the base words, teach(5, 2)
// is 16 + 20 + 2 = 38, and teach(30, 3) is 139, the last word.
int teach(int row, int column) {
    return kBaseWords + row * kColumns + column;
}

// Sets just the two words that decide the titles of the teach columns and leaves the rest zero. In
// the default argument, trigger before :: names the scope with the constants; in the body it is
// the parameter.
Words wordsIn(std::uint16_t evalmode, std::uint16_t trigger = trigger::Cont) {
    Words w{};
    w[word::Evalmode] = evalmode;
    w[word::Trigger] = trigger;
    return w;
}

} // namespace

TEST(ParameterNames, BaseWordsAreTheParameterPanelsLabels) {
    const std::pair<int, const char*> cases[] = {
        {word::Power, "POWER"},
        {word::Pmode, "PMODE"},
        {word::Average, "AVERAGE"},
        {word::Evalmode, "EVALMODE"},
        {word::Hold, "HOLD [ms]"},
        {word::Intlim, "INTLIM"},
        {word::MaxVec, "MAXVEC"},
        {word::OutMode, "OUTMODE"},
        {word::Trigger, "TRIGGER"},
        {word::ExternTeach, "EXTERN TEACH"},
        {word::AnaOutBegin, "ANAOUT BEGIN"},
        {word::AnaOutEnd, "ANAOUT END"},
        {word::Bias, "BIAS"},
        {word::StTrsh, "ST TRSH"},
        {word::ProfileBegin, "PROFILE BEGIN [%]"},
        {word::ProfileEnd, "PROFILE END [%]"},
    };
    for (const auto& [w, label] : cases)
        EXPECT_EQ(BaseWordName(w), QString::fromLatin1(label)) << w;
    // An index outside the base words gives an empty name, not a failure. 16 is a valid word of
    // the set, but it is a teach cell, and those are named by WordName.
    EXPECT_TRUE(BaseWordName(-1).isEmpty());
    EXPECT_TRUE(BaseWordName(kBaseWords).isEmpty());
}

TEST(ParameterNames, TeachCellsAreRowAndColumnTitleAsTheTableShowsThem) {
    struct Case {
        std::uint16_t evalmode, trigger;
        // The row in a name counts from 0 like the index, while the fallback "column 3" counts
        // from 1: column index 2 without a title becomes column 3. In mode 0 the titles do not
        // depend on the trigger.
        int row, column;
        const char* name;
    } const cases[] = {
        {0, trigger::Cont, 0, 0, "row 0 NORM"},
        {0, trigger::Cont, 0, 1, "row 0 N TOL"},
        {0, trigger::Self, 7, 2, "row 7 INT"},
        {0, trigger::Cont, 30, 3, "row 30 I TOL"},
        {1, trigger::Cont, 4, 0, "row 4 GF"},
        {1, trigger::Cont, 4, 1, "row 4 GF TOL"},
        // PP TOL only where the sensor has a profile; elsewhere the table shows no title.
        {1, trigger::Self, 4, 2, "row 4 PP TOL"},
        {1, trigger::Ext3, 4, 2, "row 4 PP TOL"},
        {1, trigger::Cont, 4, 2, "row 4 column 3"},
        {1, trigger::Ext1, 4, 2, "row 4 column 3"},
        {1, trigger::Self, 4, 3, "row 4 column 4"},
        // No titles in an evaluation mode the program does not know.
        {2, trigger::Cont, 12, 0, "row 12 column 1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WordName(wordsIn(c.evalmode, c.trigger), teach(c.row, c.column)),
                  QString::fromLatin1(c.name))
            << c.name;
    const Words any{};
    // 140 is one past the last word. Out of range gives an empty name here as well.
    EXPECT_TRUE(WordName(any, kParameterWords).isEmpty());
    EXPECT_TRUE(WordName(any, -1).isEmpty());
}

TEST(ParameterNames, EveryWordHasItsOwnName) {
    for (std::uint16_t evalmode : {0, 1, 2})
        for (std::uint16_t trig : {0, 1, 4}) {
            const Words w = wordsIn(evalmode, trig);
            // A set drops duplicates, so 140 entries after 140 inserts prove that no two words
            // share a name. The numbered columns matter here: in GF without a profile the last two
            // columns have no title, and only "column 3" and "column 4" keep them apart.
            std::set<QString> names;
            for (int i = 0; i < kParameterWords; ++i) {
                EXPECT_FALSE(WordName(w, i).isEmpty()) << i;
                names.insert(WordName(w, i));
            }
            EXPECT_EQ(names.size(), std::size_t{kParameterWords}) << evalmode << " " << trig;
        }
}

TEST(ParameterNames, TeachValuesShowAsTheEvaluationModeReadsThem) {
    // GF words are tenths and keep one decimal even when it is zero, so 950 reads "95.0". NORM/INT
    // shows the plain word, and so does a mode without titles. The ends of the range, 0 and 65535,
    // are covered in both known modes.
    struct Case {
        std::uint16_t evalmode, value;
        const char* text;
    } const cases[] = {
        {0, 953, "953"}, {0, 0, "0"},   {0, 65535, "65535"},  {1, 953, "95.3"}, {1, 950, "95.0"},
        {1, 7, "0.7"},   {1, 0, "0.0"}, {1, 65535, "6553.5"}, {2, 953, "953"},
    };
    for (const Case& c : cases) {
        Words w = wordsIn(c.evalmode);
        w[static_cast<std::size_t>(teach(3, 1))] = c.value;
        EXPECT_EQ(WordText(w, teach(3, 1)), QString::fromLatin1(c.text)) << c.text;
    }
}

TEST(ParameterNames, SelectorWordsShowTheirEntryBesideTheNumber) {
    // A value with no entry in its selector, such as EVALMODE 5 or TRIGGER 6, shows as the bare
    // number. MAXVEC 40 is shown as it stands: the cut to 31 happens when words are taken into a
    // SensorParameters, not when they are shown.
    struct Case {
        int w;
        std::uint16_t value;
        const char* text;
    } const cases[] = {
        {word::Pmode, 0, "0 (STAT)"},
        {word::Pmode, 1, "1 (DYN)"},
        {word::Pmode, 2, "2 (DYN)"}, // any power mode but STAT is DYN
        {word::Evalmode, 1, "1 (GF)"},
        {word::Evalmode, 0, "0 (NORM/INT)"},
        {word::Evalmode, 5, "5"},
        {word::OutMode, 1, "1 (BINARY)"},
        {word::OutMode, 3, "3 (DIRECT HI)"},
        {word::OutMode, 0, "0"},
        {word::Trigger, 4, "4 (EXT3)"},
        {word::Trigger, 6, "6"},
        {word::ExternTeach, 1, "1 (on)"},
        {word::Bias, 2, "2 (FCAL)"},
        {word::Power, 1000, "1000"},
        {word::MaxVec, 40, "40"},
    };
    for (const Case& c : cases) {
        Words w{};
        w[static_cast<std::size_t>(c.w)] = c.value;
        EXPECT_EQ(WordText(w, c.w), QString::fromLatin1(c.text)) << c.text;
    }
}

TEST(ParameterNames, EqualSetsHaveNoDifferences) {
    Words w = wordsIn(1, trigger::Self);
    for (int i = kBaseWords; i < kParameterWords; ++i)
        w[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(i * 7);
    // The teach words run from 112 to 973, so the equality is tested on cells that hold something
    // and not on zeros.
    EXPECT_TRUE(Differences(w, w).isEmpty());
}

TEST(ParameterNames, OneChangedTeachCellIsFoundByItsName) {
    Words file = wordsIn(1, trigger::Self);
    Words sensor = file;
    // The two words lie one tenth apart, the smallest step a GF cell has, so the difference must
    // survive the conversion to text as 3.0 and 3.1. The first argument is the left side, here the
    // file.
    sensor[static_cast<std::size_t>(teach(5, 2))] = 31;
    file[static_cast<std::size_t>(teach(5, 2))] = 30;
    const QList<Difference> d = Differences(file, sensor);
    ASSERT_EQ(d.size(), 1);
    EXPECT_EQ(d[0].index, teach(5, 2));
    EXPECT_EQ(d[0].name, QStringLiteral("row 5 PP TOL"));
    EXPECT_EQ(d[0].left, QStringLiteral("3.0"));
    EXPECT_EQ(d[0].right, QStringLiteral("3.1"));
    EXPECT_EQ(d[0].leftWord, 30);
    EXPECT_EQ(d[0].rightWord, 31);
}

TEST(ParameterNames, DifferencesComeInPanelOrderThenTheTableRowByRow) {
    Words left{};
    Words right{};
    // Changed in word order; the panel shows BIAS under MAXVEC and OUTMODE after it.
    for (int w :
         {word::Power, word::MaxVec, word::OutMode, word::Trigger, word::Bias, word::ProfileEnd})
        right[static_cast<std::size_t>(w)] = 1;
    // The rows are set as 0, 30, 2 and must come out as 0, 2, 30. Both sets have EVALMODE 0, hence
    // the NORM/INT titles.
    right[static_cast<std::size_t>(teach(0, 3))] = 1;
    right[static_cast<std::size_t>(teach(30, 0))] = 1;
    right[static_cast<std::size_t>(teach(2, 1))] = 1;
    QStringList names;
    for (const Difference& d : Differences(left, right))
        names << d.name;
    // BIAS is word 12 and OUTMODE word 7, yet BIAS comes first: the base words need an order of
    // their own, and only the teach cells follow the word index.
    EXPECT_EQ(names, (QStringList{"POWER", "MAXVEC", "BIAS", "OUTMODE", "TRIGGER",
                                  "PROFILE END [%]", "row 0 I TOL", "row 2 N TOL", "row 30 NORM"}));
}

TEST(ParameterNames, EachSideReadsItsTeachValuesInItsOwnMode) {
    // The file is a GF table, the sensor holds a NORM/INT table: EVALMODE differs, and a
    // teach cell names both titles and shows each side as its mode reads it.
    Words file = wordsIn(1);
    Words sensor = wordsIn(0);
    file[static_cast<std::size_t>(teach(1, 0))] = 953;
    sensor[static_cast<std::size_t>(teach(1, 0))] = 500;
    const QList<Difference> d = Differences(file, sensor);
    // Two entries and no more: the other teach words are 0 on both sides and are not listed,
    // although one side would show "0.0" and the other "0". What counts is the word, not its text.
    ASSERT_EQ(d.size(), 2);
    EXPECT_EQ(d[0].name, QStringLiteral("EVALMODE"));
    EXPECT_EQ(d[0].left, QStringLiteral("1 (GF)"));
    EXPECT_EQ(d[0].right, QStringLiteral("0 (NORM/INT)"));
    EXPECT_EQ(d[1].name, QStringLiteral("row 1 GF / NORM"));
    EXPECT_EQ(d[1].left, QStringLiteral("95.3"));
    EXPECT_EQ(d[1].right, QStringLiteral("500"));

    // A title the other side does not show: the cell still says which column it is.
    Words profiled = wordsIn(1, trigger::Self);
    Words plain = wordsIn(1, trigger::Cont);
    profiled[static_cast<std::size_t>(teach(12, 2))] = 30;
    const QList<Difference> e = Differences(profiled, plain);
    // The first entry is TRIGGER, which also differs; the cell follows it. GF has a title for the
    // third column only with a profile, so the right side supplies its column number.
    ASSERT_EQ(e.size(), 2);
    EXPECT_EQ(e[1].name, QStringLiteral("row 12 PP TOL / column 3"));
}
