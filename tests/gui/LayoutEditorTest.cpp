// The layout editor over a small effect of the test's own, with tables that
// the plug-in's editor never uses; and the plug-in's three custom views.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "editor/CustomControls.h"
#include "editor/LayoutEditor.h"
#include "resources/ResourceIds.h"

namespace {

// Feeds small hand-written control tables to a layout editor and checks the views, values, counts
// and failure states that come out, then draws the custom views straight into pixel buffers. A
// table goes through TableEditor::build, which opens the editor without a real window and builds
// the frame; controls take their value from FakeEffect and their default from TableEditor. The
// effect owns the editor, so the fixture keeps just a raw pointer to it. A test that builds twice
// closes the editor in between. Views made without a frame are released with forget() by the test
// itself.
class FakeEffect : public AudioEffectX {
public:
    FakeEffect() : AudioEffectX(nullptr, 1, 3) {}
    void processReplacing(float**, float**, VstInt32) override {}
    float getParameter(VstInt32 index) override { return index >= 0 && index < 3 ? values[index] : 0; }
    void setParameter(VstInt32 index, float v) override {
        if (index >= 0 && index < 3) values[index] = v;
    }
    // The text names the index and leaves the value out, so a readout's text tells which parameter
    // it asked for: index 2 gives "p2".
    void getParameterDisplay(VstInt32 index, char* text) override { std::snprintf(text, 16, "p%d", index); }
    float values[3] = {0.25f, 0.5f, 0.75f};
};

class TableEditor : public LayoutEditor {
public:
    // The version is filled in before the struct is handed over. The editor receives the struct's
    // address, which is why access is a member and not a local.
    explicit TableEditor(AudioEffect* e) : LayoutEditor(e) {
        access.version = ENSEMBLIX_OFFSCREEN_VERSION;
        useOffscreenWindows(&access);
    }
    // The type is logged before it is judged, so refused types show up in customCalls too. A type
    // such as 55 gets a null view, which the tests use to make a build fail.
    CView* createCustomControl(int32_t type, CRect r, int32_t, int32_t, int32_t) override {
        customCalls.push_back(type);
        return type == 0 || type == 99 ? new CParamDisplay(r) : nullptr;
    }
    // Chosen to differ from the effect's values: tag 1 has the default 0.1 but the parameter value
    // 0.5, so a mix-up of the two would show.
    float getDefaultValue(int32_t tag) override { return 0.1f * tag; }
    void valueChanged(CDrawContext*, CControl*) override {}
    // The table must end with a record whose text is null, because buildLayout gets a bare pointer
    // and no length. The qualified call runs AEffEditor's open itself, whatever the classes in
    // between override.
    void build(const std::vector<ControlSpec>& table) {
        AEffEditor::open(nullptr);
        buildLayout(table.data(), ENSEMBLIX_BITMAP_BACKGROUND);
    }
    // The frame is released and cleared before the base class closes. The null check lets this run
    // twice, as it does when a test closes by hand and the destructor closes again.
    void close() override {
        if (frame) frame->forget();
        frame = nullptr;
        LayoutEditor::close();
    }
    // The call has to be made here: once the base destructor runs, a virtual close() no longer
    // reaches this override, and the frame would not be released.
    ~TableEditor() override { close(); }
    std::vector<int32_t> customCalls;
    OffscreenEditorAccess access{};
};

constexpr int32_t kBlank = kNoControlId;
// The null text in the last field is what ends a table; the other fields could belong to an
// ordinary record.
const ControlSpec kEnd{0, 0, 0, 0, 0, kBlank, -1, 0, 0, nullptr};

// The rectangle is 32 by 153 (173 - 20), the size of the body bitmap. The text is a single space
// because a null one would end the table.
ControlSpec slider(int16_t left, int32_t tag, int32_t id = kBlank) {
    return ControlSpec{left, 20, static_cast<int16_t>(left + 32), 173, kSpecVerticalSlider, id, tag,
                       ENSEMBLIX_BITMAP_SLIDER_BODY, ENSEMBLIX_BITMAP_SLIDER_HANDLE, " "};
}
// The ninth field holds the parameter's index here, where a slider has its handle bitmap. The tag
// stays -1, so a readout is looked up by its id.
ControlSpec readout(int16_t left, int32_t parameter, int32_t id) {
    return ControlSpec{left, 0, static_cast<int16_t>(left + 70), 15, kSpecParamDisplay, id, -1,
                       ENSEMBLIX_BITMAP_DISPLAY_BACKGROUND, parameter, " "};
}

class LayoutEditorTest : public ::testing::Test {
protected:
    // Members are initialised in the order of their declaration, so effect has to stay declared
    // before editor, which is built from it.
    LayoutEditorTest() : effect(new FakeEffect), editor(new TableEditor(effect.get())) {}
    std::unique_ptr<FakeEffect> effect;  // deletes the editor
    TableEditor* editor;
};

}  // namespace

TEST_F(LayoutEditorTest, EmptyTableGivesTheBackgroundOnly) {
    editor->build({kEnd});
    ASSERT_NE(editor->getFrame(), nullptr);
    // The frame takes its size from the background bitmap, which is 450 by 365. The background is
    // no view of its own, hence the count of 0 below.
    EXPECT_EQ(editor->getFrame()->getViewSize(), CRect(0, 0, 450, 365));
    EXPECT_EQ(editor->getFrame()->getNbViews(), 0);
    EXPECT_EQ(editor->getControlCount(), 0);
    EXPECT_TRUE(editor->layoutIsComplete());
}

TEST_F(LayoutEditorTest, TheNullTextAloneEndsTheTable) {
    // Like kEnd, this record has type 0, a blank id and the tag -1, but it carries a text. It is
    // therefore built, and type 0 goes to createCustomControl.
    editor->build({ControlSpec{0, 0, 10, 10, 0, kBlank, -1, 0, 0, "x"}, kEnd});
    EXPECT_EQ(editor->customCalls, std::vector<int32_t>{0});
    EXPECT_EQ(editor->getControlCount(), 1);
}

TEST_F(LayoutEditorTest, ControlsGetTheEffectsValueAndTheirDefault) {
    editor->build({slider(10, 1), readout(50, 2, fourCharCode('R', 'e', 'a', 'd')), kEnd});
    auto* s = dynamic_cast<CSlider*>(editor->findControlByTag(1));
    ASSERT_NE(s, nullptr);
    // 0.5 is the effect's values[1]; the default below is getDefaultValue(1), 0.1 * 1.
    EXPECT_FLOAT_EQ(s->getValue(), 0.5f);
    EXPECT_FLOAT_EQ(s->getDefaultValue(), 0.1f);
    EXPECT_FALSE(s->getFreeClick());
    EXPECT_EQ(s->getStyle() & (kVertical | kBottom), kVertical | kBottom);
    // Handle and body: each held by the view alone once the factory is done.
    EXPECT_EQ(s->getHandle()->getNbReference(), 1);
    EXPECT_EQ(s->getBackground()->getNbReference(), 1);
    EXPECT_EQ(s->getHandle()->getWidth(), 32);
    auto* r = dynamic_cast<CParamDisplay*>(editor->findControlById(fourCharCode('R', 'e', 'a', 'd')));
    ASSERT_NE(r, nullptr);
    r->setValue(0.9f);
    EXPECT_EQ(r->text(), "p2") << "the effect's display text, whatever the value";
    EXPECT_EQ(r->getFont(), kNormalFontSmall);
    EXPECT_EQ(r->getFontColor(), (CColor{255, 255, 255, 255}));
}

TEST_F(LayoutEditorTest, LookupsFindTheFirstMatch) {
    editor->build({readout(0, 0, fourCharCode('A', 'a', 'a', 'a')), slider(100, 0), readout(200, 1, kBlank),
                   slider(300, 1, fourCharCode('S', 'l', 'd', 'r')), kEnd});
    // Views 0 and 2 share the tag -1, views 1 and 2 the blank id. Both are matched like ordinary
    // values, and the lower position in the frame wins.
    EXPECT_EQ(editor->findControlByTag(-1), editor->getFrame()->getView(0));
    EXPECT_EQ(editor->findControlById(kBlank), editor->getFrame()->getView(1));
    EXPECT_EQ(editor->findControlByTag(1), editor->getFrame()->getView(3));
    EXPECT_EQ(editor->findControlById(fourCharCode('N', 'o', 'n', 'e')), nullptr);
    // With the frame gone the lookups must give null and not a pointer to a released view.
    editor->close();
    EXPECT_EQ(editor->findControlByTag(-1), nullptr);
    EXPECT_EQ(editor->findControlById(kBlank), nullptr);
}

TEST_F(LayoutEditorTest, NinetyNineViewsBuildAndAHundredthIsAnError) {
    std::vector<ControlSpec> table(99, ControlSpec{0, 0, 4, 4, kSpecView, kBlank, -1, 0, 0, " "});
    table.push_back(kEnd);
    editor->build(table);
    EXPECT_TRUE(editor->layoutIsComplete());
    EXPECT_EQ(editor->getControlCount(), 99);
    // TableEditor::build does not close an earlier layout, so the test does it before building
    // again.
    editor->close();

    table.assign(120, ControlSpec{0, 0, 4, 4, kSpecSunkenFrame, kBlank, -1, 0, 0, " "});
    table.push_back(kEnd);
    editor->build(table);  // no exception leaves it
    EXPECT_FALSE(editor->layoutIsComplete());
    EXPECT_EQ(editor->getControlCount(), LayoutEditor::kMaxControls);
    EXPECT_EQ(editor->getFrame()->getNbViews(), LayoutEditor::kMaxControls) << "the views made so far stay";
}

TEST_F(LayoutEditorTest, ARecordWithoutAViewStopsTheBuilding) {
    editor->build({slider(0, 0), ControlSpec{0, 0, 9, 9, 55, kBlank, -1, 0, 0, " "}, slider(100, 1), kEnd});
    // The factory returns null for type 55, so building ends there: the first slider stays and the
    // one after the bad record is not made.
    EXPECT_FALSE(editor->layoutIsComplete());
    EXPECT_EQ(editor->getControlCount(), 1);
    EXPECT_EQ(editor->customCalls, std::vector<int32_t>{55});
    // A tag on a view that is no control is broken too.
    editor->close();
    editor->build({ControlSpec{0, 0, 9, 9, kSpecView, kBlank, 2, 0, 0, " "}, slider(100, 1), kEnd});
    EXPECT_FALSE(editor->layoutIsComplete());
    // The tagged view itself is in the frame; the slider behind it is not reached.
    EXPECT_EQ(editor->getFrame()->getNbViews(), 1);
}

TEST_F(LayoutEditorTest, SliderDisabledAndEnabledAgain) {
    editor->build({slider(10, 1), kEnd});
    auto* s = dynamic_cast<CSlider*>(editor->findControlByTag(1));
    CBitmap* handle = s->getHandle();
    // Disabling takes the handle off the slider and passes its reference to the caller, who must
    // hand the bitmap back on enabling or release it.
    CBitmap* saved = editor->setSliderDisabled(true, 1, nullptr);
    EXPECT_EQ(saved, handle);
    EXPECT_EQ(s->getHandle(), nullptr);
    EXPECT_FALSE(s->getMouseEnabled());
    EXPECT_EQ(handle->getNbReference(), 1) << "the caller holds the one reference";
    // Twice in a row: nothing changes and the bitmap passed comes back.
    EXPECT_EQ(editor->setSliderDisabled(true, 1, saved), saved);
    // A null result means that the slider has taken the bitmap back, so the caller owes no
    // forget() from here on.
    EXPECT_EQ(editor->setSliderDisabled(false, 1, saved), nullptr);
    EXPECT_EQ(s->getHandle(), handle);
    EXPECT_TRUE(s->getMouseEnabled());
    EXPECT_EQ(handle->getNbReference(), 1) << "held by the slider again";
    EXPECT_EQ(editor->setSliderDisabled(false, 1, nullptr), nullptr);
    EXPECT_EQ(editor->setSliderDisabled(true, 7, nullptr), nullptr) << "no view under that tag";
    editor->close();
    CBitmap* other = new CBitmap(ENSEMBLIX_BITMAP_SLIDER_HANDLE);
    // No slider can take the bitmap, so it comes back and its reference is still the caller's to
    // release.
    EXPECT_EQ(editor->setSliderDisabled(false, 1, other), other) << "closed: unchanged";
    other->forget();
}

TEST_F(LayoutEditorTest, LabelsAndFramesFromTheTable) {
    const std::string longText(200, 'w');
    // For a label the eighth and ninth fields are the alignment and the font, not bitmap ids.
    editor->build({ControlSpec{10, 10, 200, 30, kSpecTextLabel, kBlank, -1, kLeftText, kNormalFontSmall,
                               longText.c_str()},
                   ControlSpec{10, 40, 60, 60, kSpecSunkenFrame, kBlank, -1, 0, 0, " "}, kEnd});
    auto* label = dynamic_cast<TextLabel*>(editor->getFrame()->getView(0));
    ASSERT_NE(label, nullptr);
    // 200 characters are cut to 127, a length that the TextLabel test below finds kept in full.
    EXPECT_EQ(std::strlen(label->getLabelText()), 127u);
    EXPECT_EQ(label->getHoriAlign(), kLeftText);
    EXPECT_EQ(label->getFont(), kNormalFontSmall);
    EXPECT_EQ(label->getFontColor(), (CColor{0, 0, 0, 255}));
    EXPECT_EQ(label->getBackColor(), (CColor{127, 127, 127, 255}));
    EXPECT_NE(dynamic_cast<SunkenFrame*>(editor->getFrame()->getView(1)), nullptr);
}

// --- Custom views ------------------------------------------------------------------

TEST(VoiceCountMenu, ValuesAndEntries) {
    auto* menu = new VoiceCountMenu(CRect(0, 0, 75, 15), nullptr, 0, nullptr, nullptr, kPopupStyle);
    ASSERT_EQ(menu->getNbEntries(), 4);
    EXPECT_STREQ(menu->getEntry(0), " 4 voices");
    EXPECT_STREQ(menu->getEntry(1), " 8 voices");
    EXPECT_STREQ(menu->getEntry(2), "16 voices");
    EXPECT_STREQ(menu->getEntry(3), "32 voices");
    EXPECT_EQ(menu->getFontColor(), (CColor{255, 255, 255, 255}));
    EXPECT_EQ(menu->getBackColor(), (CColor{255, 0, 0, 255}));
    EXPECT_EQ(menu->getHoriAlign(), kCenterText);
    EXPECT_EQ(menu->getFont(), kNormalFont);
    // Values below 1 are quarters: 0.75 * 4 is entry 3. From 1 up a value is an entry's index, so
    // 1.0 means entry 1, not the last one, and 2 reads back as 2 / 4 = 0.5. The values 4, -1 and
    // NaN fit neither form and leave entry 2 from the case before, so the order of the cases
    // matters.
    struct {
        float set;
        int entry;
        float value;
    } cases[] = {{0.25f, 1, 0.25f}, {0.75f, 3, 0.75f}, {0, 0, 0}, {1.0f, 1, 0.25f}, {2, 2, 0.5f},
                 {4.0f, 2, 0.5f},   {-1.0f, 2, 0.5f},  {std::nanf(""), 2, 0.5f}, {0.5f, 2, 0.5f}};
    for (const auto& c : cases) {
        menu->setValue(c.set);
        EXPECT_EQ(menu->getCurrent(), c.entry) << c.set;
        EXPECT_FLOAT_EQ(menu->getValue(), c.value) << c.set;
    }
    menu->forget();
}

TEST(VoiceCountMenu, RedBackAndWhiteFrameOnlyWithoutBitmap) {
    auto* menu = new VoiceCountMenu(CRect(0, 0, 75, 15), nullptr, 0, nullptr, nullptr, kPopupStyle);
    menu->setValue(0.25f);
    gui::PixelBuffer p(75, 15, 0);
    CDrawContext c(p);
    menu->draw(&c);
    EXPECT_EQ(p.at(0, 0), 0xffffffu);
    EXPECT_EQ(p.at(3, 3), 0xff0000u);
    menu->forget();
    CBitmap* bar = new CBitmap(ENSEMBLIX_BITMAP_MENU_BACKGROUND);
    menu = new VoiceCountMenu(CRect(0, 0, 75, 15), nullptr, 0, bar, nullptr, kPopupStyle);
    // The menu holds a reference of its own, so bar stays usable below until the menu is released.
    bar->forget();
    // The buffer still holds the red and white of the first menu, so the bitmap has to cover both.
    menu->draw(&c);
    EXPECT_EQ(p.at(0, 0), bar->pixels().at(0, 0));
    EXPECT_EQ(p.at(3, 3), bar->pixels().at(3, 3));
    menu->forget();
}

TEST(TextLabel, NullTextShowsNothingAndFullTextIsKept) {
    auto* empty = new TextLabel(CRect(0, 0, 50, 15), nullptr);
    EXPECT_STREQ(empty->getLabelText(), "");
    EXPECT_TRUE(empty->isDirty());
    gui::PixelBuffer p(50, 15, 0x123456);
    CDrawContext c(p);
    empty->draw(&c);
    EXPECT_EQ(p, gui::PixelBuffer(50, 15, 0x123456)) << "no fill, no border, no text";
    empty->forget();
    const std::string text(127, 'i');
    auto* full = new TextLabel(CRect(0, 0, 50, 15), text.c_str());
    EXPECT_EQ(full->getLabelText(), text);
    full->forget();
}

TEST(SunkenFrame, DarkTopLeftLightBottomRightWhateverLiesUnder) {
    // Three backgrounds show that the edge colours are fixed and not shaded from what lies
    // beneath.
    for (uint32_t under : {0x000000u, 0xffffffu, 0x808080u}) {
        gui::PixelBuffer p(30, 30, under);
        CDrawContext c(p);
        auto* f = new SunkenFrame(CRect(5, 5, 20, 15));
        f->draw(&c);
        f->forget();
        // The right and bottom lines lie on x = 20 and y = 15 themselves, one pixel past where a
        // filled rectangle would end. The corner (5, 15) belongs to the dark left edge, (20, 5) to
        // the light right one.
        for (CCoord x = 5; x < 20; ++x) EXPECT_EQ(p.at(x, 5), 0x000000u) << "top " << x;
        for (CCoord y = 6; y <= 15; ++y) EXPECT_EQ(p.at(5, y), 0x000000u) << "left " << y;
        for (CCoord y = 5; y < 15; ++y) EXPECT_EQ(p.at(20, y), 0xdcdcdcu) << "right " << y;
        for (CCoord x = 6; x <= 20; ++x) EXPECT_EQ(p.at(x, 15), 0xdcdcdcu) << "bottom " << x;
        EXPECT_EQ(p.at(10, 10), under) << "inside untouched";
    }
}

TEST(ResourceBitmaps, EveryIdHasItsSize) {
    struct {
        int32_t id;
        CCoord width, height;
    } bitmaps[] = {{ENSEMBLIX_BITMAP_BACKGROUND, 450, 365}, {ENSEMBLIX_BITMAP_SLIDER_BODY, 32, 153}, {ENSEMBLIX_BITMAP_SLIDER_HANDLE, 32, 27},
                   {ENSEMBLIX_BITMAP_MENU_BACKGROUND, 75, 15},      {ENSEMBLIX_BITMAP_DISPLAY_BACKGROUND, 70, 15}, {10002, 0, 0}};
    // The last id, 10002, has no bitmap and must give an empty one of 0 by 0.
    for (const auto& b : bitmaps) {
        CBitmap* bitmap = new CBitmap(b.id);
        EXPECT_EQ(bitmap->getWidth(), b.width) << b.id;
        EXPECT_EQ(bitmap->getHeight(), b.height) << b.id;
        bitmap->forget();
    }
}
