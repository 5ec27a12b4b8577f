// HTLists: the help screen, the reference and history lists, and saving the
// current document into a file.
#include "HTLists.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "GridText.h"
#include "HTAccess.h"
#include "HTBrowse.h"
#include "HTHistory.h"
#include "HTHostHooks.h"
#include "HTInit.h"
#include "HTTerm.h"

BOOL source_mode = NO;

namespace {

// Where a save's chain ends: the file. The save owns it: a chain that ends
// it only marks it ended, so that the file is written, flushed and closed
// exactly once by the save, whatever the chain did. The first failed write
// is kept with its reason and drops everything after it.
class SaveTarget final : public HTStream {
public:
    // fp_ must be open for writing. close() is the only place that closes it, so the save has to
    // call close() exactly once, after the chain is finished with the stream.
    explicit SaveTarget(FILE* fp) : fp_(fp) {}
    const char* name() const override { return "SaveTarget"; }
    void free() override { ended_ = true; }
    // Neither free nor abort touches the file. The save reads aborted() later to tell a broken
    // load from a finished one.
    void abort(int) override { ended_ = aborted_ = true; }
    void write(const char* p, int n) override {
        if (ended_ || error_ || n <= 0) return;
        errno = 0;
        // errno is cleared before the write so that a short fwrite which sets no errno is still
        // recorded, as EIO. Once error_ is set, every later write is dropped.
        if (fwrite(p, 1, static_cast<size_t>(n), fp_) != static_cast<size_t>(n)) error_ = errno ? errno : EIO;
    }
    // Writes out what is buffered and closes the file: 0, or the reason of
    // the first failure.
    int close() {
        errno = 0;
        // Flushing is skipped after an earlier failure. fclose still runs, so the descriptor is
        // always released, and only the first reason is returned.
        if (!error_ && fflush(fp_) != 0) error_ = errno ? errno : EIO;
        errno = 0;
        if (fclose(fp_) != 0 && !error_) error_ = errno ? errno : EIO;
        return error_;
    }
    bool aborted() const { return aborted_; }

private:
    FILE* fp_;
    bool ended_ = false;
    bool aborted_ = false;
    int error_ = 0;
};

void say_not_saved(const char* name, const char* reason) {
    // Flushing stdout first makes the stderr message appear after whatever was already printed on
    // standard output.
    fflush(stdout);
    HTTerm_printf(stderr, "Can't save to %s: %s\n", name, reason);
}

}  // namespace

// Each command line is printed only when its test passes for the current document and history, so
// the page lists only commands that apply now.
void show_help() {
    HTOwnedString address(HTAnchor_address(HTMainAnchor));
    const std::string escaped = HTTerm_address(address.get());
    // shown points into escaped, so it stays valid only while escaped is alive, which is until the
    // function returns.
    const char* shown = escaped.c_str();
    printf("\n\nKIV Tessel Browser version %s (KIVLib %s)   COMMANDS AVAILABLE\n\n", HTProductVersion(),
           HTLibraryVersion);
    // With no main anchor there is no title, so the address form is printed instead.
    if (const char* title = HTMainAnchor ? HTAnchor_title(HTMainAnchor) : nullptr)
        HTTerm_printf(stdout, "You are reading\n \"%s\"\nwhose address is\n  %s\n\n", title, shown);
    else
        HTTerm_printf(stdout, "You are reading a document whose address is\n    '%s' \n\n", shown);
    if (HText_canScrollDown(HTMainText))
        fputs("  <RETURN>        Move down one page within the document.\n"
              "  BOttom          Go to the last page of the document.\n",
              stdout);
    if (HText_canScrollUp(HTMainText))
        fputs("  Top             Return to the first page of the document.\n"
              "  Up              Move up one page within the document\n",
              stdout);
    // count is nonzero inside the block, so the range printed starts at 1.
    if (int count = HText_referenceCount(HTMainText)) {
        fputs("  List            List the references from this document. *\n", stdout);
        printf("  <number>        Select a referenced document by number (from 1 to %d).\n", count);
    }
    if (HTAnchor_isIndex(HTMainAnchor))
        fputs("  Find <words>    Search this index for given words (separated by spaces).\n", stdout);
    if (HTHistory_canRecall())
        fputs("  Recall          List visited documents.\n"
              "  Recall <number> Return to a previously visited document\n"
              "                  as numbered in the recall list.\n",
              stdout);
    if (HTHistory_canGoBack())
        fputs("  HOme            Return to the starting document.\n"
              "  Back            Move back to the last document.\n",
              stdout);
    if (HTHistory_canMoveBy(1)) fputs("  Next            Take next link from last document.\n", stdout);
    if (HTHistory_canMoveBy(-1)) fputs("  Previous        Take previous link from last document.\n", stdout);
    fputs("  REFresh         Refresh screen with current document\n"
          "  Go <address>    Go to document of given [relative] address\n",
          stdout);
    // The print, shell and save lines are shown only when HTClientHost is unset.
    if (!HTClientHost)
        fputs("  PRInt           Print text of this document. *\n"
              "  ! <command>     Execute shell <command> without leaving.\n"
              "  > <file>        Save the text of this document in <file>. *\n"
              "                  If <file> exists use '>!' to overwrite it.\n"
              "  >> <file>       Append the text of this document to <file>. *\n"
              "* Prefix these commands with \"Source \" to use raw source.\n\n",
              stdout);
    printf("  Verbose         Switch to %sverbose mode.\n", HTTraceFlag ? "non-" : "");
    fputs("  Help            Display this page.\n"
          "  Manual          Jump to the online manual for this program\n"
          "  Quit            Leave the kiv program.\n"
          "\n",
          stdout);
}

void list_references(BOOL titles) {
    if (HText_referenceCount(HTMainText) == 0) {
        fputs("\n\n     There are no references from this document.\n\n", output);
        return;
    }
    HTTerm_printf(output, "\n%s\n", refhead ? refhead : "");
    // A reference with no child or no main link is skipped, but its number is still used up. That
    // keeps each printed number equal to the number the user types to select it.
    for (int n = 1; n <= HText_referenceCount(HTMainText); ++n) {
        HTChildAnchor* child = HText_childByNumber(HTMainText, n);
        HTAnchor* destination = child ? HTAnchor_followMainLink(child) : nullptr;
        if (!destination) continue;
        HTParentAnchor* document = HTAnchor_parent(destination);
        HTOwnedString address(HTAnchor_address(destination));
        const char* title = titles ? HTAnchor_title(document) : nullptr;
        char mark[100];
        // HTFormMarker is given the buffer's size, 100, as its limit.
        HTFormMarker(mark, sizeof mark, reference_mark, n);
        // "in " is printed when the destination is an anchor inside a document rather than the
        // document itself. For example, a link to a named part of a page shows as "in <page
        // title>".
        HTTerm_printf(output, "%s%s%s\n", mark,
                      title && destination != static_cast<HTAnchor*>(document) ? "in " : "",
                      title ? title : HTTerm_address(address.get()).c_str());
    }
    fputs("\n", output);
}

void list_history() {
    fputs("\n  Documents you have visited:-\n\n", stdout);
    // The list has no fixed length: it ends at the first n for which HTHistory_entry returns null.
    for (int n = 1;; ++n) {
        HTAnchor* entry = HTHistory_entry(n);
        if (!entry) break;
        HTParentAnchor* document = HTAnchor_parent(entry);
        const char* title = HTAnchor_title(document);
        HTOwnedString address(HTAnchor_address(entry));
        HTTerm_printf(stdout, "R %2d)   %s%s\n", n, title && entry != static_cast<HTAnchor*>(document) ? "in " : "",
                      title ? title : HTTerm_address(address.get()).c_str());
    }
    fputs("\n", stdout);
}

BOOL save_to_file(const char* command_word, const char* argument) {
    if (!command_word || command_word[0] != '>' || !HTMainAnchor) return NO;
    const char mode = command_word[1];
    const bool append = mode == '>';
    const bool overwrite = mode == '!';
    // The name may be attached to the command word or given as the argument. ">>notes" gives mode
    // '>', append, and name "notes". "> x" leaves attached empty, so the name comes from the
    // argument. ">!" with no argument returns NO.
    const char* attached = command_word + (append || overwrite ? 2 : 1);
    const char* name = *attached ? attached : argument;
    if (!name || !*name) return NO;

    // ">" never touches an existing file or link, readable or not.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    // O_EXCL makes a plain ">" fail with EEXIST on any existing name. The 0666 mode is further
    // reduced by the process umask.
    flags |= append ? O_APPEND : overwrite ? O_TRUNC : O_EXCL;
    int fd = open(name, flags, 0666);
    if (fd < 0) {
        int error = errno;
        // EEXIST can only occur with O_EXCL. It gets a hint to use ">!" instead of an error
        // report.
        if (error == EEXIST && !append && !overwrite) {
            HTTerm_printf(stdout, "%s: File exists; use >! to overwrite it\n", name);
            return NO;
        }
        report_error("Can't access file", name);
        say_not_saved(name, strerror(error));
        return NO;
    }
    FILE* fp = fdopen(fd, append ? "a" : "w");
    if (!fp) {
        int error = errno;
        close(fd);
        // Only a plain ">" created the file, so only that case removes it. An appended or
        // truncated file is never unlinked.
        if (!append && !overwrite) unlink(name);
        say_not_saved(name, strerror(error));
        return NO;
    }
    HTTrace(HT_TRACE_ALL, "Saving to file %s\n", name);

    // target lives on the stack and outlasts the request, which only borrows it as its output
    // stream.
    SaveTarget target(fp);
    HTRequest* request = HTRequest_new();
    HTInitFormatsForOutput(request->conversions);
    if (source_mode) request->output_format = HTAtom_for("*/*");
    request->output_stream = &target;

    // The save lays the document out in a text of its own, which never
    // reaches the screen or the texts in memory.
    HText_beginDetached();
    // Forced reload is switched on only around this one load, so later loads are not forced.
    HTForceReload = YES;
    BOOL loaded = HTLoadAnchor(HTMainAnchor, request);
    HTForceReload = NO;
    HText_endDetached();

    request->output_stream = nullptr;  // the target is the save's own
    // output_stream was cleared first, so deleting the request cannot free or end the
    // stack-allocated target.
    HTRequest_delete(request);

    // The file is closed before the result is judged, so that errors from flushing and closing
    // also count as failures.
    int error = target.close();
    // A failed or aborted load is reported in place of any write error. Only one message is
    // printed per save.
    if (!loaded || target.aborted())
        say_not_saved(name, "the document could not be loaded");
    else if (error)
        say_not_saved(name, strerror(error));
    BOOL ok = loaded && !target.aborted() && !error ? YES : NO;
    // A new file that did not get the document is not left behind half made.
    if (!ok && !append && !overwrite) unlink(name);
    return ok;
}
