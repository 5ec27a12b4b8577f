// Helpers of the image-map tests: map texts as streams, pictures read from
// them, and the error page that a syntax error writes.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "MapClick.h"
#include "MapFile.h"
#include "TestUtil.h"

// A stream that reads `text` (any bytes) from its start.
inline FILE* map_stream(const std::string& text) {
    FILE* fp = tmpfile();
    if (!fp) return nullptr;
    if (!text.empty()) fwrite(text.data(), 1, text.size(), fp);
    rewind(fp);
    return fp;
}

// Frees a picture with its areas and points (the program itself never does:
// it ends right after its answer). A closed ring holds its first point twice.
inline void release_picture(MapPicture* picture) {
    if (!picture) return;
    HTList* cursor = picture->areas;
    while (auto* area = static_cast<MapArea*>(HTList_nextObject(&cursor))) {
        if (area->kind == MAP_POLYGON) {
            std::vector<void*> seen;
            HTList* points = area->polygon.points;
            while (void* p = HTList_nextObject(&points)) {
                bool again = false;
                for (void* s : seen) again = again || s == p;
                if (!again) seen.push_back(p);
            }
            for (void* p : seen) free(p);
            HTList_delete(area->polygon.points);
        }
        free(area->url);
        free(area);
    }
    HTList_delete(picture->areas);
    free(picture->default_url);
    free(picture);
}

// Each test starts with the tokenizer as a program starts it; the pictures
// it reads are freed after it.
class MapTest : public testing::Test {
protected:
    void SetUp() override { map_tokenizer = MapTokenizer{}; }
    void TearDown() override {
        for (MapPicture* picture : pictures_) release_picture(picture);
    }

    // The picture of a map text that has no syntax error.
    MapPicture* read_map(const std::string& text) {
        FILE* fp = map_stream(text);
        EXPECT_NE(fp, nullptr);
        MapPicture* picture = parse_picture(fp);
        if (fp) fclose(fp);
        pictures_.push_back(picture);
        return picture;
    }

    // The one area of a map text holding a single entry.
    MapArea* read_area(const std::string& text) {
        MapPicture* picture = read_map(text);
        EXPECT_EQ(HTList_count(picture->areas), 1) << text;
        return static_cast<MapArea*>(HTList_objectAt(picture->areas, 0));
    }

    // What reading `text` writes to standard output when it stops the
    // program at a syntax error (the program must end with status 0).
    static std::string error_page_for(const std::string& text) {
        TempDir dir("mapfile-");
        const std::string out = dir.join("page");
        EXPECT_EXIT(
            {
                FILE* fp = map_stream(text);
                if (!fp || !freopen(out.c_str(), "w", stdout)) _exit(9);
                parse_picture(fp);
            },
            testing::ExitedWithCode(0), "")
            << text;
        return read_file(out);
    }

private:
    std::vector<MapPicture*> pictures_;
};

// The page that every mapclick error writes, with this message.
inline std::string error_page(const std::string& message) {
    return "Content-Type: text/html\r\n\r\n"
           "<HEAD><TITLE>Mapclick error</TITLE></HEAD>\n<BODY>\n"
           "<H1>Error</H1>\nError calling Mapclick:<P>\n" +
           message + "<P>\n</BODY>\n";
}

// The points of a polygon in the order a walk of its list meets them.
inline std::vector<std::pair<int, int>> walk_points(const MapArea* area) {
    std::vector<std::pair<int, int>> points;
    HTList* cursor = area->polygon.points;
    while (auto* p = static_cast<MapPoint*>(HTList_nextObject(&cursor))) points.emplace_back(p->x, p->y);
    return points;
}
