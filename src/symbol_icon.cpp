/*
 * Turns a symbol name and a colour string into a PNG data URL, using cairo for the drawing and
 * libvips for the encoding. The data URL step asks for a tile, the tile step asks for a glyph, and
 * the glyph step looks the name up in a table of drawing functions and runs the match on a pen
 * over an alpha-only surface. The resulting coverage bytes are blended as white over a vertical
 * gradient. Drawings build a path in the cairo context and then paint it, so shapes share that
 * context, and the order of ink and cuts decides the picture.
 */
#include "symbol_icon.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <utility>

#include "picture.hpp"

namespace zentoka::symbol_icon {

namespace {

// Angles grow from the positive x axis towards positive y. With y pointing down that is clockwise
// on screen, so -PI / 2 is straight up.
constexpr double PI = std::numbers::pi;

// Draws in a 100 x 100 design square. `fill`/`stroke` add ink; `cut_*` erase it again, which
// is how holes and separating gaps are made.
class Pen {
public:
    // The pen borrows the context, and glyph() destroys it. Round caps lengthen a stroke by half
    // its width at both ends: a line from x = 44 to 62 with width 7 covers 40.5 to 65.5.
    explicit Pen(cairo_t* cr) : cr_(cr) {
        cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
    }

    Pen& rect(double x, double y, double w, double h, double r = 0) {
        if (r <= 0) {
            cairo_rectangle(cr_, x, y, w, h);
            return *this;
        }
        // Without a new sub-path, cairo_arc would first draw a line from the current point of an
        // earlier shape. The four corner arcs then run clockwise from the top right, and cairo
        // joins the end of one to the start of the next with the straight edges. The radius is not
        // limited here, so callers keep it within half the shorter side.
        cairo_new_sub_path(cr_);
        cairo_arc(cr_, x + w - r, y + r, r, -PI / 2, 0);
        cairo_arc(cr_, x + w - r, y + h - r, r, 0, PI / 2);
        cairo_arc(cr_, x + r, y + h - r, r, PI / 2, PI);
        cairo_arc(cr_, x + r, y + r, r, PI, 3 * PI / 2);
        cairo_close_path(cr_);
        return *this;
    }
    Pen& circle(double cx, double cy, double r) {
        cairo_new_sub_path(cr_);
        cairo_arc(cr_, cx, cy, r, 0, 2 * PI);
        cairo_close_path(cr_);
        return *this;
    }
    Pen& ellipse(double cx, double cy, double rx, double ry) {
        // The scale applies only while the path is built. cairo_restore keeps the path but brings
        // back the old matrix, so a later stroke has an even width instead of one stretched by rx
        // and ry.
        cairo_save(cr_);
        cairo_translate(cr_, cx, cy);
        cairo_scale(cr_, rx, ry);
        cairo_new_sub_path(cr_);
        cairo_arc(cr_, 0, 0, 1, 0, 2 * PI);
        cairo_close_path(cr_);
        cairo_restore(cr_);
        return *this;
    }
    // An arc from angle a0 to a1 (radians, clockwise on screen), open.
    Pen& arc(double cx, double cy, double r, double a0, double a1) {
        cairo_new_sub_path(cr_);
        cairo_arc(cr_, cx, cy, r, a0, a1);
        return *this;
    }
    // Connected straight segments; closed when `close`.
    Pen& poly(std::initializer_list<std::pair<double, double>> points, bool close = true) {
        // The first point starts a new sub-path, so several polygons can be chained and painted
        // together. Pass close = false for stroked open shapes such as chevrons, which would
        // otherwise gain a line from the last point back to the first.
        bool first = true;
        for (auto [x, y] : points) {
            if (first) {
                cairo_move_to(cr_, x, y);
                first = false;
            } else {
                cairo_line_to(cr_, x, y);
            }
        }
        if (close) cairo_close_path(cr_);
        return *this;
    }
    Pen& move(double x, double y) {
        cairo_move_to(cr_, x, y);
        return *this;
    }
    Pen& line(double x, double y) {
        cairo_line_to(cr_, x, y);
        return *this;
    }
    Pen& curve(double x1, double y1, double x2, double y2, double x3, double y3) {
        cairo_curve_to(cr_, x1, y1, x2, y2, x3, y3);
        return *this;
    }
    Pen& close() {
        cairo_close_path(cr_);
        return *this;
    }

    void fill() { paint(CAIRO_OPERATOR_OVER, false, 0); }
    void stroke(double width) { paint(CAIRO_OPERATOR_OVER, true, width); }
    // Clearing works only inside the filled or stroked shape and removes whatever ink is already
    // there, down to zero alpha. A cut therefore has to come after the ink it opens and before ink
    // that should remain on top.
    void cut_fill() { paint(CAIRO_OPERATOR_CLEAR, false, 0); }
    void cut_stroke(double width) { paint(CAIRO_OPERATOR_CLEAR, true, width); }

    // Runs `draw` in a coordinate system turned by `degrees` around (cx, cy).
    template <typename F>
    void turned(double cx, double cy, double degrees, F&& draw) {
        // The callback works in local coordinates with (cx, cy) as the origin, and positive
        // degrees turn clockwise on screen. It should paint before returning, because save and
        // restore bring back the matrix but do not set the path aside.
        cairo_save(cr_);
        cairo_translate(cr_, cx, cy);
        cairo_rotate(cr_, degrees * PI / 180);
        draw(*this);
        cairo_restore(cr_);
    }

private:
    // cairo_stroke and cairo_fill both consume the current path. A shape that is to be cut and
    // then filled has to be built again for the second call.
    void paint(cairo_operator_t op, bool stroke, double width) {
        cairo_set_operator(cr_, op);
        if (stroke) {
            cairo_set_line_width(cr_, width);
            cairo_stroke(cr_);
        } else {
            cairo_fill(cr_);
        }
        cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
    }

    cairo_t* cr_;
};

using Draw = void (*)(Pen&);

void person(Pen& p, double cx, double top, double s) {
    // All offsets scale with s from the top edge. For top = 6 and s = 1 the head spans y = 7 to
    // 41, the shoulders peak at 66.5 (the curve's midpoint, 6 + (2 * 86 + 6 * 52) / 8) and the
    // body ends at 92.
    p.circle(cx, top + 18 * s, 17 * s).fill();
    p.move(cx - 33 * s, top + 86 * s)
        .curve(cx - 33 * s, top + 52 * s, cx + 33 * s, top + 52 * s, cx + 33 * s, top + 86 * s)
        .close();
    p.fill();
}

void bubble(Pen& p, double cx, double cy, double rx, double ry, bool tail_left) {
    // Only the path is added, and the caller chooses fill, stroke or cut. The tail tip lies 7
    // units below the ellipse: for (64, 62, 30, 21) with the tail on the right it is at x = 64 +
    // 24 = 88, y = 62 + 21 + 7 = 90.
    p.ellipse(cx, cy, rx, ry);
    const double side = tail_left ? -1 : 1;
    p.poly({{cx + side * rx * 0.65, cy + ry * 0.5},
            {cx + side * rx * 0.8, cy + ry + 7},
            {cx + side * rx * 0.15, cy + ry * 0.9}});
}

// Table order; every name of SYMBOLS has exactly one drawing here.
const std::array<std::pair<std::string_view, Draw>, 40> DRAWINGS{{
    {"cloud.fill",
     [](Pen& p) {
         p.circle(32, 60, 18).circle(54, 46, 25).circle(76, 62, 15).fill();
         p.rect(14, 58, 77, 20, 10).fill();
     }},
    {"externaldrive.fill",
     [](Pen& p) {
         p.rect(6, 30, 88, 42, 10).fill();
         p.circle(78, 58, 5).cut_fill();
         p.move(16, 46).line(84, 46).cut_stroke(3);
     }},
    {"server.rack",
     [](Pen& p) {
         // Units are 24 high at a pitch of 28, which leaves a gap of 4 between them.
         for (double y : {10.0, 38.0, 66.0}) {
             p.rect(8, y, 84, 24, 6).fill();
             p.circle(78, y + 12, 4.5).cut_fill();
             p.move(18, y + 12).line(46, y + 12).cut_stroke(4);
         }
     }},
    {"terminal.fill",
     [](Pen& p) {
         p.rect(6, 14, 88, 72, 12).fill();
         p.poly({{22, 34}, {36, 46}, {22, 58}}, false).cut_stroke(7);
         p.move(44, 62).line(66, 62).cut_stroke(7);
     }},
    {"chevron.left.forwardslash.chevron.right",
     [](Pen& p) {
         p.poly({{28, 26}, {6, 50}, {28, 74}}, false).stroke(9);
         p.poly({{72, 26}, {94, 50}, {72, 74}}, false).stroke(9);
         p.move(58, 16).line(42, 84).stroke(9);
     }},
    {"globe",
     [](Pen& p) {
         p.circle(50, 50, 42).stroke(6);
         p.ellipse(50, 50, 18, 42).stroke(5);
         p.move(50, 8).line(50, 92).stroke(5);
         p.move(8, 50).line(92, 50).stroke(5);
         p.move(16, 28).curve(36, 36, 64, 36, 84, 28).stroke(5);
         p.move(16, 72).curve(36, 64, 64, 64, 84, 72).stroke(5);
     }},
    {"envelope.fill",
     [](Pen& p) {
         p.rect(6, 20, 88, 60, 9).fill();
         p.poly({{10, 26}, {50, 56}, {90, 26}}, false).cut_stroke(5);
     }},
    {"bubble.left.and.bubble.right.fill",
     [](Pen& p) {
         bubble(p, 38, 38, 32, 24, true);
         p.fill();
         bubble(p, 64, 62, 30, 21, false);
         p.stroke(10);  // makes the gap after the cut below
         // The path is rebuilt because the previous paint consumed it. This cut erases 6 units to
         // either side of the outline, and the final fill puts the inner half back, so a gap of 6
         // remains between the right bubble and the left one.
         bubble(p, 64, 62, 30, 21, false);
         p.cut_stroke(12);
         bubble(p, 64, 62, 30, 21, false);
         p.fill();
     }},
    {"person.fill", [](Pen& p) { person(p, 50, 6, 1.0); }},
    {"person.2.fill",
     [](Pen& p) {
         // The rear figure goes first, then an enlarged outline of the front figure is cut out of
         // it, then the front figure is drawn. The front head has radius 17 * 0.86 = 14.6 against
         // a cut of 21, which leaves a gap of about 6. Moving the front figure means moving both
         // cuts too.
         person(p, 66, 12, 0.78);
         p.circle(38, 32, 21).cut_fill();
         p.move(0, 96).curve(0, 50, 80, 50, 80, 96).close();
         p.cut_fill();
         person(p, 38, 16, 0.86);
     }},
    {"briefcase.fill",
     [](Pen& p) {
         p.rect(36, 16, 28, 22, 6).stroke(6);
         p.rect(8, 30, 84, 58, 9).fill();
         p.move(8, 54).line(92, 54).cut_stroke(4);
         // Filled after the seam is cut, so the clasp bridges the gap at y = 54.
         p.rect(44, 48, 12, 12, 2).fill();
     }},
    {"building.2.fill",
     [](Pen& p) {
         p.rect(12, 10, 44, 82, 4).fill();
         p.rect(60, 36, 30, 56, 4).fill();
         for (double y : {20.0, 36.0, 52.0}) {
             p.rect(20, y, 10, 9).rect(38, y, 10, 9).cut_fill();
         }
         // The door ends at y = 92, exactly where the wall ends, so it is open at the bottom.
         p.rect(28, 72, 12, 20).cut_fill();
         for (double y : {46.0, 62.0}) p.rect(70, y, 10, 9).cut_fill();
     }},
    {"building.columns.fill",
     [](Pen& p) {
         p.poly({{50, 6}, {94, 30}, {6, 30}}).fill();
         for (double x : {14.0, 33.0, 57.0, 76.0}) p.rect(x, 36, 10, 42).fill();
         p.rect(6, 82, 88, 11, 2).fill();
     }},
    {"creditcard.fill",
     [](Pen& p) {
         p.rect(6, 20, 88, 62, 9).fill();
         // The strip is as wide as the card and splits it into two separate pieces.
         p.rect(6, 32, 88, 12).cut_fill();
         p.rect(16, 62, 22, 8, 2).cut_fill();
     }},
    {"yensign.circle.fill",
     [](Pen& p) {
         p.circle(50, 50, 45).fill();
         p.poly({{34, 24}, {50, 48}, {66, 24}}, false).cut_stroke(7);
         p.move(50, 48).line(50, 78).cut_stroke(7);
         p.move(36, 54).line(64, 54).cut_stroke(6);
         p.move(36, 66).line(64, 66).cut_stroke(6);
     }},
    {"chart.bar.fill",
     [](Pen& p) {
         // The three bars share one baseline: 56 + 36, 32 + 60 and 8 + 84 all give 92.
         p.rect(10, 56, 20, 36, 4).fill();
         p.rect(40, 32, 20, 60, 4).fill();
         p.rect(70, 8, 20, 84, 4).fill();
     }},
    {"bag.fill",
     [](Pen& p) {
         // From PI to 2 * PI is the upper half circle. Its ends at y = 36 disappear under the
         // body, which starts at y = 32.
         p.arc(50, 36, 16, PI, 2 * PI).stroke(6);
         p.rect(14, 32, 72, 60, 9).fill();
         p.circle(36, 46, 3.5).circle(64, 46, 3.5).cut_fill();
     }},
    {"cart.fill",
     [](Pen& p) {
         p.poly({{4, 14}, {18, 14}, {30, 66}, {82, 66}}, false).stroke(7);
         p.poly({{22, 24}, {94, 24}, {86, 56}, {28, 56}}).fill();
         p.circle(36, 82, 8).circle(76, 82, 8).fill();
     }},
    {"gift.fill",
     [](Pen& p) {
         p.ellipse(37, 20, 13, 8).ellipse(63, 20, 13, 8).stroke(6);
         p.rect(8, 30, 84, 18, 4).fill();
         p.rect(14, 52, 72, 40, 4).fill();
         p.rect(46, 30, 8, 62).cut_fill();
     }},
    {"ticket.fill",
     [](Pen& p) {
         p.rect(6, 22, 88, 56, 7).fill();
         // The circles are centred on the left and right edges, so half of each falls inside the
         // ticket and forms a notch.
         p.circle(6, 50, 10).circle(94, 50, 10).cut_fill();
         // Five dashes, at y = 26, 36, 46, 56 and 66. The round caps stretch each from 4 to 7.5
         // units, leaving 2.5 between neighbours.
         for (double y = 26; y < 76; y += 10) p.move(66, y).line(66, y + 4).cut_stroke(3.5);
     }},
    {"gamecontroller.fill",
     [](Pen& p) {
         p.rect(10, 28, 80, 38, 19).fill();
         p.move(14, 48).curve(4, 80, 14, 90, 26, 86).curve(34, 84, 38, 66, 44, 60).close();
         p.fill();
         p.move(86, 48).curve(96, 80, 86, 90, 74, 86).curve(66, 84, 62, 66, 56, 60).close();
         p.fill();
         p.rect(23, 43, 16, 6).rect(28, 38, 6, 16).cut_fill();
         p.circle(68, 40, 4.5).circle(77, 50, 4.5).cut_fill();
     }},
    {"play.rectangle.fill",
     [](Pen& p) {
         p.rect(4, 16, 92, 68, 13).fill();
         p.poly({{40, 34}, {66, 50}, {40, 66}}).cut_fill();
     }},
    {"music.note",
     [](Pen& p) {
         p.turned(34, 78, -20, [](Pen& q) { q.ellipse(0, 0, 17, 12).fill(); });
         p.rect(43, 12, 8, 66).fill();
         p.poly({{43, 10}, {80, 22}, {80, 38}, {51, 28}}).fill();
     }},
    {"camera.fill",
     [](Pen& p) {
         p.poly({{34, 16}, {66, 16}, {74, 30}, {26, 30}}).fill();
         p.rect(4, 26, 92, 62, 11).fill();
         // Cutting radius 19 and refilling radius 12 leaves a clear ring 7 units wide around the
         // lens.
         p.circle(50, 57, 19).cut_fill();
         p.circle(50, 57, 12).fill();
     }},
    {"book.fill",
     [](Pen& p) {
         // The two pages mirror each other about x = 50, and the space from 46 to 54 is the spine.
         // A change to one page needs the mirrored change (x becomes 100 - x) in the other.
         p.move(46, 26).curve(34, 18, 18, 18, 6, 22).line(6, 84).curve(18, 80, 34, 80, 46, 88).close();
         p.fill();
         p.move(54, 26).curve(66, 18, 82, 18, 94, 22).line(94, 84).curve(82, 80, 66, 80, 54, 88).close();
         p.fill();
     }},
    {"newspaper.fill",
     [](Pen& p) {
         p.rect(8, 12, 84, 76, 9).fill();
         p.rect(18, 22, 64, 12, 2).cut_fill();
         p.rect(18, 42, 24, 24, 2).cut_fill();
         for (double y : {45.0, 55.0, 65.0}) p.move(52, y).line(80, y).cut_stroke(4);
         p.move(20, 76).line(80, 76).cut_stroke(4);
     }},
    {"pencil.line",
     [](Pen& p) {
         p.turned(52, 42, -45, [](Pen& q) {
             // In local coordinates the pencil lies flat with its point at (-42, 0). The turn of
             // -45 degrees moves that point to about (22, 72), the lower left, above the line at y
             // = 90.
             q.rect(-26, -9, 54, 18, 3).fill();
             q.poly({{-26, -9}, {-42, 0}, {-26, 9}}).fill();
             q.move(18, -12).line(18, 12).cut_stroke(3);
         });
         p.move(12, 90).line(88, 90).stroke(6);
     }},
    {"graduationcap.fill",
     [](Pen& p) {
         p.move(24, 46).line(24, 70).curve(36, 84, 64, 84, 76, 70).line(76, 46).close();
         p.fill();
         // The cut is centred on the board's outline and removes 4 units beyond it, separating the
         // board from the base drawn earlier. The fill that follows restores the board's own area.
         p.poly({{50, 14}, {96, 36}, {50, 58}, {4, 36}}).cut_stroke(8);
         p.poly({{50, 14}, {96, 36}, {50, 58}, {4, 36}}).fill();
         p.move(86, 42).line(86, 68).stroke(4);
         p.circle(86, 72, 5).fill();
     }},
    {"house.fill",
     [](Pen& p) {
         p.poly({{50, 8}, {96, 50}, {82, 50}, {82, 92}, {18, 92}, {18, 50}, {4, 50}}).fill();
         p.rect(41, 64, 18, 28, 3).cut_fill();
     }},
    {"airplane",
     [](Pen& p) {
         p.rect(6, 44, 88, 12, 6).fill();
         // The wings and tail fins come in pairs mirrored about y = 50, so a point at y has its
         // partner at 100 - y.
         p.poly({{40, 46}, {28, 6}, {40, 6}, {66, 46}}).fill();
         p.poly({{40, 54}, {28, 94}, {40, 94}, {66, 54}}).fill();
         p.poly({{10, 46}, {6, 26}, {13, 26}, {24, 46}}).fill();
         p.poly({{10, 54}, {6, 74}, {13, 74}, {24, 54}}).fill();
     }},
    {"car.fill",
     [](Pen& p) {
         p.poly({{20, 48}, {30, 22}, {70, 22}, {80, 48}}).fill();
         p.rect(4, 44, 92, 34, 10).fill();
         p.poly({{28, 44}, {35, 28}, {48, 28}, {48, 44}})
             .poly({{52, 44}, {52, 28}, {65, 28}, {72, 44}})
             .cut_fill();
         // Radius 14 is cut from the body and radius 10 is filled again, so a ring of 4 separates
         // each wheel from the car.
         p.circle(26, 78, 14).circle(74, 78, 14).cut_fill();
         p.circle(26, 78, 10).circle(74, 78, 10).fill();
         p.circle(16, 58, 4).circle(84, 58, 4).cut_fill();
     }},
    {"heart.fill",
     [](Pen& p) {
         p.move(50, 90).curve(20, 68, 4, 50, 4, 32).curve(4, 14, 20, 8, 30, 8).curve(40, 8, 48, 14, 50, 22);
         // Continues the same path from (50, 22), since nothing has been painted yet. A paint
         // between the two statements would lose the left half.
         p.curve(52, 14, 60, 8, 70, 8).curve(80, 8, 96, 14, 96, 32).curve(96, 50, 80, 68, 50, 90).close();
         p.fill();
     }},
    {"cross.case.fill",
     [](Pen& p) {
         p.rect(36, 14, 28, 22, 6).stroke(6);
         p.rect(6, 28, 88, 62, 10).fill();
         // Both bars run in the same direction, so cairo's default winding rule also cuts the
         // square where they overlap. An even-odd rule would leave that centre filled.
         p.rect(44, 44, 12, 32).rect(34, 54, 32, 12).cut_fill();
     }},
    {"leaf.fill",
     [](Pen& p) {
         p.move(20, 80).curve(6, 40, 40, 8, 92, 8).curve(94, 60, 62, 94, 20, 80).close();
         p.fill();
         p.move(26, 74).curve(44, 52, 60, 38, 78, 24).cut_stroke(4);
         p.move(8, 94).line(28, 72).stroke(6);
     }},
    {"bolt.fill",
     [](Pen& p) {
         p.poly({{62, 4}, {16, 58}, {46, 58}, {36, 96}, {84, 40}, {54, 40}}).fill();
     }},
    {"star.fill",
     [](Pen& p) {
         const double cx = 50, cy = 53, outer = 47, inner = 19;
         double x[10], y[10];
         // Even points lie on the outer radius and odd ones on the inner, 36 degrees apart,
         // starting straight up. Point 0 is (50, 53 - 47) = (50, 6), and point 1, at -54 degrees,
         // is about (61.2, 37.6).
         for (int i = 0; i < 10; ++i) {
             const double r = i % 2 == 0 ? outer : inner;
             const double a = -PI / 2 + i * PI / 5;
             x[i] = cx + r * std::cos(a);
             y[i] = cy + r * std::sin(a);
         }
         p.move(x[0], y[0]);
         for (int i = 1; i < 10; ++i) p.line(x[i], y[i]);
         p.close().fill();
     }},
    {"lock.fill",
     [](Pen& p) {
         // The shackle's ends reach y = 48, or 52 with the round caps, and stay hidden behind the
         // body that begins at y = 42.
         p.move(30, 48).line(30, 32).curve(30, 6, 70, 6, 70, 32).line(70, 48).stroke(8);
         p.rect(16, 42, 68, 52, 9).fill();
     }},
    {"key.fill",
     [](Pen& p) {
         p.circle(28, 50, 22).fill();
         p.circle(20, 50, 7).cut_fill();
         // The shaft starts at x = 44, inside the bow that reaches x = 50, so the two join without
         // a seam. The teeth start at y = 54 for the same reason, as the shaft ends at 56.
         p.rect(44, 44, 50, 12, 3).fill();
         p.rect(70, 54, 8, 14).rect(84, 54, 8, 18).fill();
     }},
    {"shield.fill",
     [](Pen& p) {
         p.move(50, 4).line(88, 18).line(88, 48).curve(88, 72, 70, 88, 50, 96);
         p.curve(30, 88, 12, 72, 12, 48).line(12, 18).close();
         p.fill();
     }},
    {"wrench.and.screwdriver.fill",
     [](Pen& p) {
         // Screwdriver from the top left to the bottom right.
         p.turned(50, 50, 45, [](Pen& q) {
             // Local negative y is the handle end. The turn of 45 degrees puts it at about (81,
             // 19) and the tip at about (19, 81).
             q.rect(-8, -44, 16, 30, 6).fill();
             q.rect(-3, -16, 6, 52).fill();
             q.poly({{-3, 36}, {0, 44}, {3, 36}}).fill();
         });
         // Wrench from the bottom left to the top right, over a gap.
         p.turned(50, 50, -45, [](Pen& q) {
             // Both outlines are cut before either part is filled, so the wrench clears a margin
             // of 3 units through the screwdriver without cutting into its own ink.
             q.rect(-8, -30, 16, 72, 8).cut_stroke(6);
             q.circle(0, -34, 17).cut_stroke(6);
             q.rect(-8, -30, 16, 72, 8).fill();
             q.circle(0, -34, 17).fill();
             // The slot starts at y = -54, above the top of the head at -51, so the jaw is open at
             // that end.
             q.rect(-6, -54, 12, 22, 2).cut_fill();
             q.circle(0, 34, 4).cut_fill();
         });
     }},
}};

Draw drawing_of(std::string_view symbol) {
    // A linear search with an exact, case-sensitive match. The lambdas in the table capture
    // nothing, so they convert to plain function pointers, and nullptr can stand for an unknown
    // name.
    for (const auto& [name, draw] : DRAWINGS) {
        if (name == symbol) return draw;
    }
    return nullptr;
}

}  // namespace

std::string text(const Failure& failure) {
    // The detail is used only for Encoder. With no default label, compilers can warn when a new
    // enumerator is not handled. The return after the switch answers for a value outside the
    // enumerators.
    switch (failure.error) {
        case Error::BadRequest:
            return "badRequest";
        case Error::SymbolMissing:
            return "symbolMissing";
        case Error::Encoder:
            return failure.detail;
    }
    return "symbolMissing";
}

Rgb mix(Rgb a, Rgb b, float t) {
    auto channel = [t](std::uint8_t from, std::uint8_t to) {
        // Example: from 32 to 255 with t = 0.16 gives 32 + 0.16 * 223 = 67.68, which rounds to 68.
        // The clamp comes before the cast because converting an out-of-range float to an 8-bit
        // integer is undefined, so a t slightly outside 0..1 still gives a valid channel.
        const float value =
            static_cast<float>(from) + t * (static_cast<float>(to) - static_cast<float>(from));
        // std::round rounds halves away from zero.
        return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0F, 255.0F));
    };
    return {channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b)};
}

std::optional<Rgb> parse_color(std::string_view text) {
    // The length test comes first, so the reads of text[0] up to text[6] stay in range.
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::uint8_t bytes[3];
    for (int i = 0; i < 3; ++i) {
        // Pair i sits at offsets 1 + 2i and 2 + 2i. "#1A2b3C" gives 1 * 16 + 10 = 26, 2 * 16 + 11
        // = 43 and 3 * 16 + 12 = 60. The -1 of a bad digit is caught before the two are combined.
        const int hi = digit(text[1 + 2 * i]);
        const int lo = digit(text[2 + 2 * i]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return Rgb{bytes[0], bytes[1], bytes[2]};
}

std::optional<Glyph> glyph(std::string_view symbol) {
    const Draw draw = drawing_of(symbol);
    if (draw == nullptr) return std::nullopt;
    // A new image surface starts at zero, so untouched pixels already mean no coverage. On failure
    // cairo returns an error object rather than null, which is why the status is tested and the
    // surface is still destroyed.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, GLYPH_SIDE, GLYPH_SIDE);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return std::nullopt;
    }
    cairo_t* cr = cairo_create(surface);
    // Maps the 100 unit design square to 72 pixels, a factor of 0.72. Line widths shrink with it,
    // so a stroke of 5 becomes 3.6 pixels.
    cairo_scale(cr, GLYPH_SIDE / 100.0, GLYPH_SIDE / 100.0);
    // An A8 surface stores only alpha. The black is dropped, and alpha 1 makes fully covered
    // pixels 255.
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    Pen pen(cr);
    draw(pen);
    // A cairo context keeps its first error and ignores later drawing, so one check after the
    // whole drawing is enough. It has to be read before the context is destroyed.
    const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    // Pending drawing has to be finished before the pixel memory is read directly.
    cairo_surface_flush(surface);

    std::optional<Glyph> out;
    if (drawn) {
        Glyph g{GLYPH_SIDE, GLYPH_SIDE, {}};
        g.alpha.resize(static_cast<std::size_t>(GLYPH_SIDE) * GLYPH_SIDE);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        for (int y = 0; y < GLYPH_SIDE; ++y) {
            // Copies row by row because cairo may pad its rows: the source advances by the stride,
            // the packed result by GLYPH_SIDE. The data belongs to the surface, so this must
            // happen before the surface is destroyed.
            std::copy_n(data + static_cast<std::ptrdiff_t>(y) * stride, GLYPH_SIDE,
                        g.alpha.begin() + static_cast<std::ptrdiff_t>(y) * GLYPH_SIDE);
        }
        out = std::move(g);
    }
    cairo_surface_destroy(surface);
    return out;
}

std::expected<std::vector<std::uint8_t>, Failure> tile(std::string_view symbol, std::string_view color) {
    // Checking the name here keeps the errors apart. An unknown name is a BadRequest, so an empty
    // result from glyph() below can only mean that drawing failed.
    if (drawing_of(symbol) == nullptr) return std::unexpected(Failure{Error::BadRequest, {}});
    const auto base = parse_color(color);
    if (!base) return std::unexpected(Failure{Error::BadRequest, {}});
    auto g = glyph(symbol);
    if (!g) return std::unexpected(Failure{Error::SymbolMissing, {}});

    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(TILE_SIDE) * TILE_SIDE * 4);
    const Rgb top = mix(*base, Rgb{255, 255, 255}, 0.16F);
    for (int y = 0; y < TILE_SIDE; ++y) {
        // Dividing by TILE_SIDE - 1 makes t exactly 0 on the first row and 1 on the last, so the
        // bottom row is the requested colour itself. For a channel of 32 the top is 68, and row 64
        // gives 68 - 36 * 64 / 127 = 49.9, rounded to 50.
        const Rgb row = mix(top, *base, static_cast<float>(y) / static_cast<float>(TILE_SIDE - 1));
        for (int x = 0; x < TILE_SIDE; ++x) {
            std::uint8_t* px = &pixels[(static_cast<std::size_t>(y) * TILE_SIDE + x) * 4];
            px[0] = row.r;
            px[1] = row.g;
            px[2] = row.b;
            px[3] = 255;
        }
    }
    // White glyph over the opaque tile, source-over; a glyph larger than the tile is cut off.
    const int left = (TILE_SIDE - g->width) / 2;
    const int top_y = (TILE_SIDE - g->height) / 2;
    for (int gy = 0; gy < g->height; ++gy) {
        const int y = top_y + gy;
        if (y < 0 || y >= TILE_SIDE) continue;
        for (int gx = 0; gx < g->width; ++gx) {
            const int x = left + gx;
            if (x < 0 || x >= TILE_SIDE) continue;
            const unsigned a = g->alpha[static_cast<std::size_t>(gy) * g->width + gx];
            if (a == 0) continue;
            std::uint8_t* px = &pixels[(static_cast<std::size_t>(y) * TILE_SIDE + x) * 4];
            for (int c = 0; c < 3; ++c) {
                // Integer blend towards 255, rounded down: coverage 128 over 68 gives (32640 + 68
                // * 127) / 255 = 161. Full coverage gives exactly 255. Only three channels are
                // touched, so alpha stays 255.
                px[c] = static_cast<std::uint8_t>((255U * a + px[c] * (255U - a)) / 255U);
            }
        }
    }
    return pixels;
}

std::expected<std::string, Failure> data_url(std::string_view symbol, std::string_view color) {
    auto pixels = tile(symbol, color);
    if (!pixels) return std::unexpected(pixels.error());
    // Comes before the first libvips call below. Input errors have already returned by then.
    picture::init();
    try {
        // libvips refers to this memory without copying it, so pixels has to outlive the image. It
        // is declared outside the try block and is not changed until the PNG has been written.
        vips::VImage image = vips::VImage::new_from_memory(pixels->data(), pixels->size(), TILE_SIDE,
                                                           TILE_SIDE, 4, VIPS_FORMAT_UCHAR);
        // Raw memory says nothing about colour. This tags the bands as sRGB, with the fourth as
        // alpha, and leaves the pixel values alone.
        image = image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        void* buffer = nullptr;
        std::size_t size = 0;
        // The suffix selects the PNG saver. libvips allocates the buffer and hands it over, so it
        // is copied with its explicit length (a PNG contains zero bytes) and released with g_free.
        image.write_to_buffer(".png", &buffer, &size);
        const std::string png(static_cast<const char*>(buffer), size);
        g_free(buffer);
        return picture::png_data_url(png);
    } catch (const vips::VError& error) {
        // The libvips exception stops here and becomes an Encoder failure, whose message text()
        // returns unchanged.
        return std::unexpected(Failure{Error::Encoder, error.what()});
    }
}

}  // namespace zentoka::symbol_icon
