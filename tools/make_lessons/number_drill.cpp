/*
 * Writes made-up sentences with numbers in them, in which the sums, prices, times and dates agree
 * with each other. A paragraph starts from one group of sentence kinds on a common subject; the
 * group is shuffled, some of its kinds are turned into text one by one, and flow joins them into
 * one line. Each kind draws its free values first and works out the rest from them, so nothing has
 * to be checked afterwards. The generator passed in is the state that moves on from call to call,
 * so the number and order of draws decide the output: adding or moving one changes the text that
 * follows.
 */
#include "tools/make_lessons/number_drill.hpp"

#include <algorithm>
#include <vector>

#include "tools/make_lessons/build_error.hpp"
#include "tools/make_lessons/flow.hpp"
#include "tools/make_lessons/text.hpp"

namespace make_lessons {

namespace {

int days_in_month(int month) {  // 1..12; February is taken as 28 so every year fits
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is not checked, so callers must pass 1 to 12; 0 or 13 would read outside the
    // table.
    return days[month - 1];
}

}  // namespace

namespace {

// The kinds of sentence below, grouped by what they talk about, so that a paragraph stays on
// one subject and never says the same kind of thing twice.
const std::vector<std::vector<int>>& subjects() {
    // The numbers are the case labels of sentence_of, and each of 0 to 51 stands in exactly one
    // group. A new kind needs a case there, a place in a group here, and a higher bound in
    // sentence(). No group may have fewer than five entries, because block() asks for at least
    // five sentences.
    static const std::vector<std::vector<int>> groups = {
        {2, 3, 4, 28, 30, 35, 37, 40, 46},       // money and shopping
        {7, 9, 13, 14, 23, 32, 33, 41, 47},      // the clock, the kitchen and the weather
        {8, 15, 18, 21, 38, 48, 51},             // getting about
        {10, 11, 12, 29, 34, 39, 42, 50},        // sums
        {5, 6, 16, 17, 26, 31, 36, 43, 49},      // dates, years and results
        {0, 1, 19, 20, 22, 24, 25, 27, 44, 45},  // home, school and work
    };
    return groups;
}

}  // namespace

// Taking kinds from the front of a shuffled group gives a random choice without repeats, which
// drawing each kind separately would not.
std::string number_drill::block(rng& r) const {
    // This is a copy, since the shuffle reorders it in place and the shared table must stay as it
    // is.
    std::vector<int> kinds = r.pick(subjects());
    r.shuffle(kinds);
    // The upper bound follows the size of the group so the loop cannot run past its end: the
    // travel group has 7 kinds and gives 5 to 7 sentences, the home group has 10 and gives 5 to 8.
    const int sentences = r.between(5, static_cast<int>(std::min<std::size_t>(8, kinds.size())));
    flow f(r, layout::paragraphs);
    for (int i = 0; i < sentences; ++i) f.words(sentence_of(kinds[static_cast<std::size_t>(i)], r));
    return f.take();
}

// Draws from all 52 kinds, 0 to 51, whatever their subject. The result can still hold glue
// characters, which become blanks only when the text goes through flow.
std::string number_drill::sentence(rng& r) const { return sentence_of(static_cast<int>(r.below(52)), r); }

std::string number_drill::sentence_of(int kind, rng& r) const {
    switch (kind) {
        case 0: {
            // Values drawn inside a braced list are evaluated from left to right, so several draws
            // in one sentence keep a fixed order. The operands of + have no such guarantee;
            // sentences built with + therefore make at most one draw in the expression and take
            // the others in separate statements before it. Mixing the two could give different
            // files from different compilers.
            return cat({"There are ", std::to_string(r.between(2, 60)), " ", r.pick(m_.furnishings), " in room ", std::to_string(r.between(1, 40)), "."});
        }
        case 1: {
            const thing& t = r.pick(m_.things);
            const int a = r.between(2, 30);
            const int b = r.between(2, 30);
            return name(r) + " put " + std::to_string(a) + " " + t.many + " on the top shelf and " +
                   std::to_string(b) + " on the bottom one, " + std::to_string(a + b) + " in all.";
        }
        case 2: {
            const thing& t = r.pick(m_.things);
            const int n = r.between(2, 12);
            // Money is counted in whole cents, so totals are exact. A draw of 50 gives 250 cents
            // each, and 4 of them come to 1000 cents.
            const long long each = 5LL * r.between(5, 300);
            if (r.percent(40))
                return "One " + t.one + " costs " + dollars(each) + ", so " + std::to_string(n) +
                       " of them cost " + dollars(each * n) + ".";
            return name(r) + " bought " + std::to_string(n) + " " + t.many + " at " + dollars(each) +
                   " each and paid " + dollars(each * n) + ".";
        }
        case 3: {
            static const std::vector<int> notes = {5, 10, 20, 50, 100};
            const int note = r.pick(notes);
            // The note is in dollars and the price in cents, hence the factor 100. Stopping 5
            // cents short of the note means there is always some change to give back.
            const long long price = r.between(50, note * 100 - 5);
            return name(r) + " paid " + dollars(price) + " with a $" + std::to_string(note) +
                   " note and got " + dollars(note * 100LL - price) + " back.";
        }
        case 4: {
            static const std::vector<int> offs = {10, 15, 20, 25, 30, 40, 50};
            const int off = r.pick(offs);
            // A price in whole dollars is a multiple of 100 cents, so the percentage divides
            // without a remainder: 4500 cents at 15% off is 4500 * 85 / 100 = 3825.
            const long long price = 100LL * r.between(10, 300);
            return "The " + r.pick(m_.goods) + " was " + dollars(price) + ", and at " + std::to_string(off) +
                   "% off it now costs " + dollars(price * (100 - off) / 100) + ".";
        }
        case 5: {
            const int month = r.between(1, 12);
            return cat({name(r), " was born on ", m_.months[static_cast<std::size_t>(month - 1)], " ", std::to_string(r.between(1, days_in_month(month))), ", ", std::to_string(r.between(1940, 2015)), "."});
        }
        case 6: {
            const int month = r.between(1, 12);
            return cat({"The form dated ", std::to_string(r.between(1995, 2030)), "-", two_digits(month), "-", two_digits(r.between(1, days_in_month(month))), " must be returned within ", std::to_string(r.between(2, 6) * 7), " days."});
        }
        case 7: {
            // Times are minutes since midnight in steps of five: 5 * 96 = 480 is 8:00 and 5 * 192
            // = 960 is 16:00. The longest meeting, 120 minutes, ends at 18:00 at the latest.
            const int start = 5 * r.between(8 * 12, 16 * 12);
            const int length = 5 * r.between(3, 24);
            return "The meeting starts at " + clock_time(start) + " and ends at " +
                   clock_time(start + length) + ", so it lasts " + std::to_string(length) + " minutes.";
        }
        case 8: {
            const int start = 5 * r.between(5 * 12, 20 * 12);
            const int hours = r.between(1, 5);
            // Runs from 5 to 55, so the fixed plural "minutes" fits and the trip never needs a
            // whole-hour wording.
            const int minutes = 5 * r.between(1, 11);
            return "The train leaves at " + clock_time(start) + " and arrives at " +
                   clock_time(start + hours * 60 + minutes) + ", a trip of " +
                   count_of(hours, "hour", "hours") + " and " + std::to_string(minutes) + " minutes.";
        }
        case 9: {
            const int length = r.between(75, 190);
            const std::string hours = count_of(length / 60, "hour", "hours");
            // Only 120 and 180 in this range are whole hours; they get their own wording to avoid
            // "and 0 minutes". A length of 135 becomes 2 hours and 15 minutes.
            if (length % 60 == 0)
                return "The film runs " + std::to_string(length) + " minutes, exactly " + hours + ".";
            return "The film runs " + std::to_string(length) + " minutes, which is " + hours + " and " +
                   count_of(length % 60, "minute", "minutes") + ".";
        }
        case 10: {
            const int a = r.between(2, 99);
            const int b = r.between(2, 99);
            return equation(a, "+", b, a + b) + ", and " + equation(a + b, "-", b, a) + ".";
        }
        case 11: {
            const int a = r.between(2, 12);
            const int b = r.between(2, 12);
            // Dividing the product by b always gives a back exactly, so the second equation has no
            // remainder.
            return equation(a, r.percent(50) ? "*" : "x", b, a * b) + ", so " +
                   equation(a * b, "/", b, a) + ".";
        }
        case 12: {
            // A multiple of 20 times a multiple of 5 is a multiple of 100, so the division below
            // is exact: 35% of 60 is 2100 / 100 = 21.
            const int base = 20 * r.between(1, 50);
            const int share = 5 * r.between(1, 19);
            return std::to_string(share) + "% of " + std::to_string(base) + " is " +
                   std::to_string(share * base / 100) + ".";
        }
        case 13: {
            // Multiples of five keep c * 9 / 5 whole, below zero too: -10 gives -18 + 32 = 14.
            const int c = 5 * r.between(-6, 8);
            return std::to_string(c) + " degrees Celsius is " + std::to_string(c * 9 / 5 + 32) +
                   " degrees Fahrenheit.";
        }
        case 14: {
            // The coldest midnight is 18 - 15 = 3, so the sentence never shows a negative number.
            const int day = r.between(18, 34);
            return "It was " + std::to_string(day) + " degrees at noon and " +
                   std::to_string(day - r.between(6, 15)) + " at midnight.";
        }
        case 15: return cat({"You can reach ", name(r), " at ", phone(r), "."});
        case 16: {
            const int built = r.between(1820, 1980);
            const int rebuilt = built + r.between(12, 40);
            return "The bridge was built in " + std::to_string(built) + " and rebuilt in " +
                   std::to_string(rebuilt) + ", " + std::to_string(rebuilt - built) + " years later.";
        }
        case 17:
            return cat({"The final score was ", std::to_string(r.between(0, 6)), " to ", std::to_string(r.between(0, 6)), " after ", std::to_string(r.between(90, 120)), " minutes of play."});
        case 18: {
            return cat({name(r), " lives at ", std::to_string(r.between(1, 240)), " ", r.pick(m_.streets), " Street, flat ", std::to_string(r.between(1, 40)), ", on the ", ordinal(r.between(1, 12)), " floor."});
        }
        case 19: {
            const std::string a = name(r);
            std::string b = name(r);
            while (b == a) b = name(r);
            const int age = r.between(6, 60);
            const int gap = r.between(2, 15);
            return a + " is " + std::to_string(age) + " and " + b + " is " + std::to_string(gap) +
                   " years older, so " + b + " is " + std::to_string(age + gap) + ".";
        }
        case 20: {
            const int from = r.between(3, 250);
            const int to = from + r.between(8, 40);
            // Both end pages are read, hence the + 1 in the count: pages 10 to 20 are 11 pages.
            return "Read pages " + std::to_string(from) + " to " + std::to_string(to) + " tonight, " +
                   std::to_string(to - from + 1) + " pages in all.";
        }
        case 21: {
            static const std::vector<int> speeds = {40, 50, 60, 70, 80, 90, 100, 120};
            const int speed = r.pick(speeds);
            const int hours = r.between(2, 6);
            return "At " + std::to_string(speed) + " km/h, a trip of " + std::to_string(speed * hours) +
                   " km takes " + std::to_string(hours) + " hours.";
        }
        case 22:
            return cat({"The table is ", tenths(r.between(12, 30)), " m long and ", std::to_string(r.between(60, 110)), " cm wide."});
        case 23:
            return cat({"Add ", std::to_string(25 * r.between(4, 20)), " ml of milk and ", std::to_string(25 * r.between(4, 24)), " g of flour."});
        case 24: {
            const int pieces = r.between(2, 9);
            // The total is built from the pieces, not divided into them, so the cut always comes
            // out even.
            const int each = r.between(2, 15);
            return "The rope is " + std::to_string(pieces * each) + " m long; cut it into " +
                   std::to_string(pieces) + " pieces of " + std::to_string(each) + " m each.";
        }
        case 25:
            return cat({"Version ", std::to_string(r.between(1, 9)), ".", std::to_string(r.between(0, 20)), ".", std::to_string(r.between(0, 30)), " fixed ", std::to_string(r.between(2, 80)), " bugs and added ", count_of(r.between(1, 12), "feature", "features"), "."});
        case 26:
            // The place is at most 99 and the field at least 100, so nobody finishes behind the
            // last runner.
            return cat({name(r), " finished ", ordinal(r.between(1, 99)), " out of ", std::to_string(r.between(100, 900)), " runners in ", std::to_string(r.between(38, 70)), ":", two_digits(r.between(0, 59)), "."});
        case 27: {
            const int classes = r.between(4, 24);
            const int each = r.between(18, 32);
            return "The school has " + std::to_string(classes * each) + " pupils in " +
                   std::to_string(classes) + " classes, " + std::to_string(each) + " in each class.";
        }
        case 28: {
            std::vector<int> balls;
            // A number already drawn is thrown away and another drawn, until six different ones
            // are held. The count of draws therefore varies from call to call.
            while (balls.size() < 6) {
                const int n = r.between(1, 49);
                if (std::find(balls.begin(), balls.end(), n) == balls.end()) balls.push_back(n);
            }
            std::sort(balls.begin(), balls.end());
            std::string s = "This week's numbers are";
            for (std::size_t i = 0; i < balls.size(); ++i)
                s += (i == 0 ? " " : i + 1 == balls.size() ? " and " : ", ") + std::to_string(balls[i]);
            return s + ".";
        }
        case 29: {
            // Starting from the quarter keeps the half and the whole free of fractions: 37 gives
            // 148, 74 and 37.
            const int quarter = r.between(2, 250);
            return "Half of " + std::to_string(4 * quarter) + " is " + std::to_string(2 * quarter) +
                   ", and a quarter of it is " + std::to_string(quarter) + ".";
        }
        case 30:
            return cat({"Your order number is ", std::to_string(r.between(100000, 9999999)), " and it ships in ", std::to_string(r.between(2, 9)), " days."});
        case 31: {
            const int from = r.between(1900, 2010);
            const int to = from + r.between(3, 60);
            return "From " + std::to_string(from) + " to " + std::to_string(to) + " is a span of " +
                   std::to_string(to - from) + " years.";
        }
        case 32: {
            // The first bus leaves between 5:00 and 8:00 and the last one 10 to 15 hours later, so
            // by 23:00 at the latest, on the same day.
            const int first = 5 * r.between(5 * 12, 8 * 12);
            return cat({"Bus ", std::to_string(r.between(1, 199)), " leaves stop ", std::to_string(r.between(1, 30)), " every ", std::to_string(5 * r.between(2, 6)), " minutes from ", clock_time(first), " to ", clock_time(first + 60 * r.between(10, 15)), "."});
        }
        case 33:
            return cat({"Bake at ", std::to_string(10 * r.between(16, 22)), " degrees for ", std::to_string(5 * r.between(4, 12)), " minutes, then let it cool for ", std::to_string(5 * r.between(1, 6)), "."});
        case 34: {
            const int n = r.between(2, 25);
            return std::to_string(n) + " squared is " + std::to_string(n * n) + ", and " +
                   std::to_string(n) + " cubed is " + with_commas(n * n * n) + ".";
        }
        case 35: {
            const long long weekly = 50LL * r.between(10, 200);
            const int weeks = r.between(4, 52);
            return "If " + name(r) + " saves " + dollars(weekly) + " a week, after " +
                   std::to_string(weeks) + " weeks there will be " + dollars(weekly * weeks) + ".";
        }
        case 36: {
            return r.pick(m_.number_facts);
        }
        case 37: {
            return cat({"A bag of rice costs ", with_commas(500LL * r.between(10, 50)), " CFA francs at the market in ", r.pick(m_.towns), "."});
        }
        case 38: {
            const int total = 10 * r.between(8, 90);
            // Drawn in steps of 5 km from 5 up to total - 5, so the part driven and the part left
            // are both above zero. For a total of 80 km, done lies between 5 and 75.
            const int done = 5 * r.between(1, total / 5 - 1);
            return "The next town is " + std::to_string(total) + " km away; we have driven " +
                   std::to_string(done) + " km, so " + std::to_string(total - done) + " km are left.";
        }
        case 40: {
            const thing& t = r.pick(m_.things);
            const int n = r.between(2, 6);
            const long long each = 5LL * r.between(10, 90);
            const std::string who = name(r);
            return cat({"\"How much are the ", t.many, "?\" asked ", who, ". \"", std::to_string(n), " for ",
                        dollars(each * n), ",\" came the answer, so one costs ", dollars(each), "."});
        }
        case 41: {
            const int now = 5 * r.between(7 * 12, 9 * 12);
            const int left = 5 * r.between(1, 5);
            const std::string who = name(r);
            return cat({"\"It is already ", clock_time(now), "!\" said ", who, ". \"The bus leaves in ",
                        std::to_string(left), " minutes, at ", clock_time(now + left), ".\""});
        }
        case 42: {
            const int a = r.between(3, 12);
            const int b = r.between(3, 12);
            return cat({"What is ", std::to_string(a), " times ", std::to_string(b), "? It is ",
                        std::to_string(a * b), "."});
        }
        case 43: {
            const int month = r.between(1, 12);
            // days_in_month gives 28 for February, so that month alone gets the note about leap
            // years.
            return cat({"How many days does ", m_.months[static_cast<std::size_t>(month - 1)], " have? It has ",
                        std::to_string(days_in_month(month)), month == 2 ? " (29 in a leap year)." : "."});
        }
        case 44: {
            const int points = r.between(12, 48);
            const std::string who = name(r);
            return cat({who, " scored ", std::to_string(points), " points (a new record) in the game on ",
                        r.pick(m_.weekdays), "."});
        }
        case 45: {
            const int down = 10 * r.between(15, 60);
            const int up = 10 * r.between(5, 30);
            return cat({"The hall seats ", std::to_string(down + up), " people (", std::to_string(down),
                        " downstairs and ", std::to_string(up), " upstairs)."});
        }
        case 46: {
            const int left = r.between(2, 9);
            // 5 * 216 = 1080 and 5 * 264 = 1320 minutes put the show between 18:00 and 22:00.
            return cat({"Only ", std::to_string(left), " tickets are left for the ", clock_time(5 * r.between(216, 264)),
                        " show!"});
        }
        case 47: {
            const int people = r.between(2, 8);
            return cat({"The recipe (for ", std::to_string(people), " people) needs ", std::to_string(people),
                        " eggs, ", std::to_string(50 * people), " g of flour and ", std::to_string(100 * people),
                        " ml of milk."});
        }
        case 48: {
            const std::string& town = r.pick(m_.towns);
            const int km = r.between(8, 60);
            // The minutes drawn below always exceed the kilometres by 5 to 20, which keeps the
            // promised speed under 60 km/h.
            const std::string who = name(r);
            return cat({"\"Is it far to ", town, "?\" ", who, " asked. \"About ", std::to_string(km),
                        " km,\" said the driver, \"so we will be there in ", std::to_string(km + r.between(5, 20)),
                        " minutes.\""});
        }
        case 49: {
            const int year = r.between(1950, 2020);
            return cat({"Did you know that the house was built in ", std::to_string(year), "? That is ",
                        std::to_string(2025 - year), " years before its new roof (in 2025)."});
        }
        case 50: {
            const int got = r.between(11, 19);
            // With 20 questions each point is worth 5%, so the percentage is whole: 17 points give
            // 85%.
            const int of = 20;
            return cat({"Well done! You got ", std::to_string(got), " out of ", std::to_string(of), ", or ",
                        std::to_string(got * 100 / of), "%."});
        }
        case 51: {
            // Starting at 2 leaves a real floor below to warn about. The room number begins with
            // the floor: floor 7 and a draw of 12 give room 712.
            const int floor = r.between(2, 14);
            return cat({"Take the lift to the ", ordinal(floor), " floor (not the ", ordinal(floor - 1),
                        ") and turn left at room ", std::to_string(floor * 100 + r.between(1, 30)), "."});
        }
        // This is where kind 39, the one number without a case label, arrives from the sums group.
        // Decimals are held as whole tenths, so the additions are exact with no floating-point
        // rounding: 25 + 37 = 62 reads as 2.5 + 3.7 = 6.2.
        default: {
            const int a = r.between(11, 99);
            const int b = r.between(11, 99);
            return glued({tenths(a), "+", tenths(b), "=", tenths(a + b)}) + ", and " +
                   glued({tenths(a + b), "-", tenths(a), "=", tenths(b)}) + ".";
        }
    }
}

// Puts the glue character between the parts in place of a blank, so that flow treats the whole sum
// as one word and cannot break a line inside it.
std::string number_drill::glued(const std::vector<std::string>& parts) {
    return joined(parts, std::string(1, glue));
}

// The result is printed as given, not worked out here, so the caller must pass one that matches
// the operator.
std::string number_drill::equation(int a, const std::string& op, int b, int result) {
    return glued({std::to_string(a), op, std::to_string(b), "=", std::to_string(result)});
}

std::string number_drill::phone(rng& r) const {
    // Builds the group as text, one digit at a time, so leading zeros survive and the length is
    // always n.
    auto digits = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>('0' + r.below(10));
        return s;
    };
    // Picks one of four ways of writing a number, each with its own grouping. The groups are drawn
    // inside braced lists, so their digits come from the generator in reading order.
    switch (r.below(4)) {
        case 0: return cat({"+237 6", digits(2), " ", digits(2), " ", digits(2), " ", digits(2)});
        case 1: return cat({"(", std::to_string(r.between(201, 989)), ") ", digits(3), "-", digits(4)});
        case 2: return cat({"0", std::to_string(r.between(20, 99)), " ", digits(4), " ", digits(4)});
        default:
            return cat({"+", std::to_string(r.between(30, 49)), " ", digits(3), " ", digits(3), " ", digits(3)});
    }
}

}  // namespace make_lessons
