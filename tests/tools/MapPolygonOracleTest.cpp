// The polygon hit test over grids of points, against Shapely's covers run
// by Debian's python3 (tests/tools/polygon_oracle.py).
#include <sys/wait.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "HTProcess.h"
#include "MapTestUtil.h"

namespace {

// The interpreter that runs the reference script; the test stops at once when it cannot be
// executed.
constexpr const char* PYTHON = "/usr/bin/python3";

// One polygon and the grid it is checked on: x from xmin to xmax and y from ymin to ymax, both
// inclusive and both stepped by step, so the last point may fall short of the max.
struct Ring {
    std::vector<std::pair<int, int>> points;  // as written in the map file
    int xmin, ymin, xmax, ymax, step;         // the grid checked
};

// The ring as one map-file entry, left unclosed as given, e.g. (0,5),(10,0) gives "poly (0,5)
// (10,0) /u\n"; only the hit test is compared, so the URL is a fixed placeholder.
std::string map_entry(const Ring& ring) {
    std::string entry = "poly";
    for (const auto& [x, y] : ring.points) entry += " (" + std::to_string(x) + "," + std::to_string(y) + ")";
    return entry + " /u\n";
}

// One input line for the script: the vertex coordinates, then "|" and the grid box and step, e.g.
// the first triangle gives "0 5 10 0 10 10 | -2 -2 12 12 1".
std::string oracle_line(const Ring& ring) {
    std::ostringstream line;
    for (const auto& [x, y] : ring.points) line << x << ' ' << y << ' ';
    line << "| " << ring.xmin << ' ' << ring.ymin << ' ' << ring.xmax << ' ' << ring.ymax << ' '
         << ring.step << '\n';
    return line.str();
}

// The polygons of the image-map documentation, each over its box and a margin.
std::vector<Ring> documented_rings() {
    // The shapes include a two-point ring, a ring whose edges cross each other and non-convex
    // rings.
    const std::vector<std::vector<std::pair<int, int>>> shapes = {
        {{0, 5}, {10, 0}, {10, 10}},
        {{5, 0}, {10, 5}, {5, 10}, {0, 5}},
        {{0, 0}, {0, 10}, {20, 10}, {10, 5}, {10, 0}},
        {{0, 0}, {10, 0}, {10, 10}, {0, 10}},
        {{50, 0}, {79, 90}, {2, 35}, {98, 35}, {21, 90}},
        {{0, 0}, {4, 2}},
        {{0, 4}, {4, 0}, {8, 4}, {12, 0}, {16, 4}, {8, 12}},
    };
    std::vector<Ring> rings;
    for (const auto& shape : shapes) {
        // The box starts at the first vertex and widens to take in every vertex; step 1 checks
        // every integer point.
        Ring r{shape, shape[0].first, shape[0].second, shape[0].first, shape[0].second, 1};
        for (const auto& [x, y] : shape) {
            r.xmin = std::min(r.xmin, x), r.xmax = std::max(r.xmax, x);
            r.ymin = std::min(r.ymin, y), r.ymax = std::max(r.ymax, y);
        }
        // A margin of 2 puts points just outside the box on the grid, e.g. the triangle's 0..10
        // becomes -2..12, a 15 by 15 grid of 225 points.
        r.xmin -= 2, r.ymin -= 2, r.xmax += 2, r.ymax += 2;
        rings.push_back(r);
    }
    return rings;
}

// Random rings, simple or crossing themselves, with at least two distinct
// points. Small coordinates make vertices and edges on the grid's rows and
// columns, collinear and overlapping edges common.
std::vector<Ring> random_rings(unsigned seed, int count, int max_coord, int step) {
    // A fixed seed gives the same rings on every run.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> coord(0, max_coord);
    std::uniform_int_distribution<int> size(3, 9);
    std::vector<Ring> rings;
    while (static_cast<int>(rings.size()) < count) {
        // The grid covers the whole coordinate range plus a margin of 2, whatever points are
        // drawn.
        Ring r{{}, -2, -2, max_coord + 2, max_coord + 2, step};
        const int n = size(random);
        for (int i = 0; i < n; i++) r.points.emplace_back(coord(random), coord(random));
        bool distinct = false;
        // A ring whose points all equal the first is dropped and drawn again.
        for (const auto& p : r.points) distinct = distinct || p != r.points[0];
        if (distinct) rings.push_back(r);
    }
    return rings;
}

}  // namespace

// The script writes one line per ring with one character per grid point, rows of y outer and x
// inner, '1' where Shapely's covers holds; the hit test must agree at every point.
TEST_F(MapTest, PolygonsCoverWhatShapelyCovers) {
    const char* source_dir = getenv("VEXA_SOURCE_DIR");
    ASSERT_NE(source_dir, nullptr) << "VEXA_SOURCE_DIR is not set";
    const std::string script = std::string(source_dir) + "/tests/tools/polygon_oracle.py";
    ASSERT_EQ(access(PYTHON, X_OK), 0) << PYTHON << " is missing (python3-shapely, scripts/deps.sh)";

    std::vector<Ring> rings = documented_rings();
    // 300 small rings (coordinates 0..10, step 1) and 60 larger ones (0..100, step 3, so x and y
    // run -2, 1, ... 100: 35 values each).
    for (const auto& r : random_rings(20261216, 300, 10, 1)) rings.push_back(r);
    for (const auto& r : random_rings(7, 60, 100, 3)) rings.push_back(r);

    TempDir dir("mappoly-");
    ASSERT_TRUE(dir.made());
    std::string input;
    for (const auto& r : rings) input += oracle_line(r);
    write_file(dir.join("rings"), input);

    std::string in_path = dir.join("rings"), out_path = dir.join("covered");
    // The argument strings must be non-const char*, hence the casts and data().
    char* argv[] = {const_cast<char*>(PYTHON), const_cast<char*>(script.c_str()), in_path.data(),
                    out_path.data(), nullptr};
    const HTProcessSpec spec = HTProcessSpec_init(PYTHON, argv);
    const pid_t pid = HTProcess_start(&spec);
    ASSERT_GT(pid, 0);
    int status = -1;
    ASSERT_EQ(HTProcess_wait(pid, &status), 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the Shapely reference failed (is python3-shapely installed?)";

    std::istringstream expected(read_file(out_path));
    int mismatches = 0;
    for (const auto& r : rings) {
        std::string want;
        ASSERT_TRUE(std::getline(expected, want)) << "the reference gave too few lines";
        // The tokenizer is reset before each entry, as SetUp does once per test, because this test
        // reads many entries.
        map_tokenizer = MapTokenizer{};
        const MapArea* area = read_area(map_entry(r));
        // i walks the reference line in the same row-major order as the script's output.
        size_t i = 0;
        for (int y = r.ymin; y <= r.ymax; y += r.step)
            for (int x = r.xmin; x <= r.xmax; x += r.step, i++) {
                ASSERT_LT(i, want.size()) << map_entry(r);
                const bool got = point_in_polygon(area, x, y) == YES;
                // Every mismatch is counted, but only the first 20 are reported.
                if (got != (want[i] == '1') && ++mismatches <= 20)
                    ADD_FAILURE() << map_entry(r) << "at (" << x << "," << y << "): ours "
                                  << got << ", Shapely " << want[i];
            }
        // The line must hold exactly one character per grid point, no more.
        EXPECT_EQ(i, want.size()) << map_entry(r);
    }
    EXPECT_EQ(mismatches, 0);
}
