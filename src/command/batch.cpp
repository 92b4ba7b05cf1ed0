/*
 * batch.cpp --
 *
 *	The qrencode::batch command: many texts rendered or written at once
 *	on worker threads (workers.cpp). The calling thread does everything
 *	that touches Tcl (the texts, the file names, the results, the
 *	progress command); the workers run the symbol pipeline only. Items
 *	go to the workers in order, through a window of items per worker,
 *	so that memory stays flat however long the lists are; with file
 *	names each item's files are written whole or not at all.
 *
 *	A batch that runs while the process exits finishes the items that
 *	its workers hold before the exit goes on, and fails with EXIT.
 */

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "workers.h"

#define BATCH_USAGE "?option value ...? texts ?names?"

/*
 * Why a batch stopped before its last item: the progress command's
 * break (the one stop that is a success), its error, the interpreter
 * deleted, memory for the batch's own state, the process exiting, or a
 * limit of the interpreter (time, commands).
 */
enum class Stop { none, user_break, progress_error, deleted, no_memory,
        exiting, limit };

/*
 * The state of one batch in the calling thread.
 */
struct Batch {
    Tcl_Interp *interp;
    EncoderSettings settings;
    Tcl_Size total;
    Tcl_Obj **texts;
    Tcl_Obj **names;            /* NULL: renderings */
    Tcl_Obj *progress;          /* NULL: none */
    Tcl_Obj *failures_var;      /* NULL: fail the command */
    int jobs;
    int safe;

    Tcl_Size next;              /* the first item not yet prepared */
    Tcl_Size done;
    Tcl_Obj **results;          /* renderings, by index */
    Tcl_Obj *failures;          /* {index code message} ... */
    Tcl_Size failed;
    Tcl_Obj *first_failure;     /* message of the first failure */
    Tcl_Size first_index;
    Stop stop;
};

/*
 * Makes item index ready for a worker: the text in the bytes libqrencode
 * takes and the file names in the system's form. A failure of the text
 * stays in the item, which then goes through without drawing. NULL when
 * the item itself cannot be allocated.
 */
static Item *
prepare_item(Batch *b, Tcl_Size index)
{
    Item *item = (Item *) calloc(1, sizeof(Item));
    if (item == NULL) {
        return NULL;
    }
    item->index = (int) index;
    item->fault = prepare_input(b->texts[index], &b->settings,
            TooLarge::explained, &item->buffers, &item->input);
    if (!failed(item->fault) && item->input.length == 0) {
        item->fault = fault_of(Failure::empty_text);
    }
    if (b->names != NULL) {
        /*
         * From a copy of the name: the path that Tcl keeps in the value
         * goes with the item, not with the script's list.
         */
        Tcl_Size length;
        const char *text = Tcl_GetStringFromObj(b->names[index], &length);
        Tcl_Obj *name = Tcl_NewStringObj(text, length);
        Tcl_IncrRefCount(name);
        item->named = 1;
        name_files(&item->files, name,
                filetype_table[(int) b->settings.filetype],
                b->settings.structured ? MAX_SERIES : 1,
                b->settings.structured);
        Tcl_DecrRefCount(name);
    }
    return item;
}

/*
 * Frees an item and what it holds.
 */
static void
release_item(Item *item)
{
    release_run(&item->run);
    release_input(&item->buffers);
    if (item->named) {
        release_names(&item->files);
    }
    free(item);
}

/*
 * Takes back a drawn item: its rendering or its failure is kept, and the
 * item is freed.
 */
static void
collect_item(Batch *b, Item *item)
{
    Fault fault = item->fault;
    if (!failed(fault) && b->names == NULL) {
        Tcl_Obj *value;
        fault = run_value(&item->run, &b->settings, 1, &value);
        /* What the item drew goes before a failure is told: memory may be short. */
        release_run(&item->run);
        if (!failed(fault)) {
            b->results[item->index] = value;
            Tcl_IncrRefCount(value);
        }
    }
    if (failed(fault)) {
        const char *code;
        Tcl_Obj *message = describe_fault(&fault, &code);
        Tcl_Obj *entry[3] = {
            Tcl_NewWideIntObj(item->index), Tcl_NewStringObj(code, -1), message
        };
        Tcl_ListObjAppendElement(NULL, b->failures, Tcl_NewListObj(3, entry));
        /* Items finish out of order: the first is the lowest index. */
        if (b->failed++ == 0 || item->index < b->first_index) {
            if (b->first_failure != NULL) {
                Tcl_DecrRefCount(b->first_failure);
            }
            b->first_failure = message;
            Tcl_IncrRefCount(message);
            b->first_index = item->index;
        }
    }
    release_item(item);
    b->done++;
}

/*
 * Calls the progress command with the items done and the total. A break
 * or an error stops the batch.
 */
static void
call_progress(Batch *b)
{
    if (b->progress == NULL || b->stop != Stop::none) {
        return;
    }
    Tcl_Obj *call = Tcl_DuplicateObj(b->progress);
    Tcl_IncrRefCount(call);
    Tcl_ListObjAppendElement(NULL, call, Tcl_NewWideIntObj(b->done));
    Tcl_ListObjAppendElement(NULL, call, Tcl_NewWideIntObj(b->total));
    int status = Tcl_EvalObjEx(b->interp, call, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(call);
    if (Tcl_InterpDeleted(b->interp)) {
        b->stop = Stop::deleted;
    } else if (status == TCL_BREAK) {
        b->stop = Stop::user_break;
        Tcl_ResetResult(b->interp);
    } else if (status == TCL_ERROR) {
        Tcl_AppendObjToErrorInfo(b->interp, Tcl_ObjPrintf(
                "\n    (progress command of qrencode::batch, after %lld of %lld items)",
                (long long) b->done, (long long) b->total));
        b->stop = Stop::progress_error;
    }
}

/*
 * Checks the interpreter's limits as an item is handed out, as Tcl checks
 * them between commands: Tcl_LimitReady counts the tick and says when the
 * limit's granularity asks for a check. A time or command limit that has
 * run out stops the batch with Tcl's own error. Returns 1 when it
 * stopped.
 */
static int
limit_reached(Batch *b)
{
    if (Tcl_LimitExceeded(b->interp) || (Tcl_LimitReady(b->interp)
            && Tcl_LimitCheck(b->interp) != TCL_OK)) {
        b->stop = Stop::limit;
        return 1;
    }
    return 0;
}

typedef std::chrono::steady_clock Clock;
static const std::chrono::milliseconds progress_period(100);

/*
 * Runs every item in the calling thread (-jobs 1, or no worker thread to
 * be had).
 */
static void
run_here(Batch *b)
{
    Clock::time_point due = Clock::now() + progress_period;
    while (b->stop == Stop::none && b->next < b->total) {
        if (limit_reached(b)) {
            break;
        }
        Item *item = prepare_item(b, b->next);
        if (item == NULL) {
            b->stop = Stop::no_memory;
            break;
        }
        b->next++;
        if (!begin_drawing()) {
            release_item(item);
            b->stop = Stop::exiting;
            break;
        }
        draw_item(item, &b->settings, b->names == NULL, b->safe);
        fewer_drawing(1, 0);
        collect_item(b, item);
        if (Clock::now() >= due) {
            call_progress(b);
            due = Clock::now() + progress_period;
        }
    }
}

/*
 * Tops up the window of items in flight, under hold; the texts are
 * prepared without the lock. The window is the one the rings were made
 * for, whatever number of workers started. A limit that has run out, or
 * an item that cannot be allocated, stops the batch.
 */
static void
top_up(Batch *b, Shared *shared, std::unique_lock<std::mutex> *hold,
        Tcl_Size *in_flight)
{
    while (b->stop == Stop::none && !shared->stop && b->next < b->total
            && *in_flight < shared->waiting.capacity) {
        hold->unlock();
        Item *item = limit_reached(b) ? NULL : prepare_item(b, b->next);
        hold->lock();
        if (item == NULL) {
            if (b->stop == Stop::none) {
                b->stop = Stop::no_memory;
            }
            break;
        }
        b->next++;
        (*in_flight)++;
        ring_push(&shared->waiting, item);
        shared->work.notify_one();
    }
}

/*
 * Once the batch has stopped, under the lock: what no worker has taken
 * does not start.
 */
static void
drop_waiting(Shared *shared, Tcl_Size *in_flight)
{
    shared->stop = 1;
    shared->work.notify_all();
    while (shared->waiting.count > 0) {
        release_item(ring_pop_back(&shared->waiting));
        (*in_flight)--;
    }
}

/*
 * Collects every item the workers have finished, each without the lock.
 */
static void
collect_finished(Batch *b, Shared *shared, std::unique_lock<std::mutex> *hold,
        Tcl_Size *in_flight)
{
    while (shared->finished.count > 0) {
        Item *item = ring_pop_front(&shared->finished);
        (*in_flight)--;
        hold->unlock();
        collect_item(b, item);
        hold->lock();
    }
}

/*
 * Runs the items on up to b->jobs workers (as many as the process has
 * slots for; with none, in the calling thread): keeps a few prepared
 * items waiting for each, collects what they finish, calls the progress
 * command on time. Once stopped, no item starts that has not, and the
 * running ones finish.
 */
static void
run_workers(Batch *b)
{
    Shared *shared = NULL;
    switch (start_workers(b->jobs, &b->settings, b->names == NULL, b->safe,
            &shared)) {
    case Started::exiting:
        b->stop = Stop::exiting;
        return;
    case Started::no_memory:
        b->stop = Stop::no_memory;
        return;
    case Started::none:
        run_here(b);
        return;
    case Started::workers:
        break;
    }

    Tcl_Size in_flight = 0;
    Clock::time_point due = Clock::now() + progress_period;
    std::unique_lock<std::mutex> hold(shared->lock);
    for (;;) {
        top_up(b, shared, &hold, &in_flight);
        if (b->stop == Stop::none && shared->stop) {
            b->stop = Stop::exiting;
        }
        if (b->stop != Stop::none) {
            drop_waiting(shared, &in_flight);
        }
        if (in_flight == 0 && (b->stop != Stop::none || b->next >= b->total)) {
            break;
        }
        shared->done.wait_until(hold, due, [shared, b] {
            return shared->finished.count > 0
                    || (shared->stop && b->stop == Stop::none);
        });
        collect_finished(b, shared, &hold, &in_flight);
        if (Clock::now() >= due) {
            hold.unlock();
            call_progress(b);
            if (b->stop == Stop::none) {
                /* A single long item is no escape from the limits. */
                limit_reached(b);
            }
            hold.lock();
            due = Clock::now() + progress_period;
        }
    }
    stop_workers(shared, &hold);
}

/*
 * The folder part of the last name whose form was made, and its form:
 * the names of a batch are mostly in one folder, which Tcl then
 * normalises once.
 */
struct FolderForm {
    std::string folder;
    std::string form;
    int known;
};

/*
 * Whether c ends a folder in a name as Tcl reads it.
 */
static int
separator(char c)
{
#ifdef _WIN32
    return c == '/' || c == '\\' || c == ':';
#else
    return c == '/';
#endif
}

/*
 * Tcl's normalised form of a name (file normalize), into *form.
 */
static void
tcl_normal(const char *name, size_t length, std::string *form)
{
    Tcl_Obj *path = Tcl_NewStringObj(name, (Tcl_Size) length);
    Tcl_IncrRefCount(path);
    Tcl_Obj *normal = Tcl_FSGetNormalizedPath(NULL, path);
    if (normal != NULL) {
        Tcl_Size n;
        const char *text = Tcl_GetStringFromObj(normal, &n);
        form->assign(text, (size_t) n);
    } else {
        form->assign(name, length);
    }
    Tcl_DecrRefCount(path);
}

/*
 *----------------------------------------------------------------------
 *
 * name_form --
 *
 *	The form in which two names of one file are equal: the name as
 *	Tcl's file normalize makes it (a/./b.png and a//b.png are one name,
 *	a relative name is taken in the working folder, links in its
 *	folders are followed, its last part is kept); on Windows in lower
 *	case too. The folder is normalised and the last part put after it,
 *	as normalize does, but for a last part "", "." or "..", which a
 *	single name takes as a folder; a series names its files after the
 *	last part as it stands (a/.-01.png), so with series set it is kept.
 *
 *----------------------------------------------------------------------
 */

static void
name_form(Tcl_Obj *name_obj, int series, FolderForm *cache, std::string *form)
{
    Tcl_Size size;
    const char *name = Tcl_GetStringFromObj(name_obj, &size);
    const size_t length = (size_t) size;
    size_t tail = length;
    while (tail > 0 && !separator(name[tail - 1])) {
        tail--;
    }
    const char *last = name + tail;
    const size_t last_length = length - tail;
    const int folder_like = last_length == 0 || strcmp(last, ".") == 0
            || strcmp(last, "..") == 0 || (tail == 0 && name[0] == '~');
    if (folder_like && !series) {
        tcl_normal(name, length, form);
    } else {
        /*
         * The folder: what is before the last part, less its separators
         * (on Windows but for a drive's, C: and C:/ being two folders).
         */
        size_t end = tail;
        while (end > 1 && separator(name[end - 1])) {
#ifdef _WIN32
            if (name[end - 1] == ':' || name[end - 2] == ':') {
                break;
            }
#endif
            end--;
        }
        std::string folder = end == 0 ? std::string(".")
                : std::string(name, end);
        if (!cache->known || cache->folder != folder) {
            tcl_normal(folder.data(), folder.size(), &cache->form);
            cache->folder.swap(folder);
            cache->known = 1;
        }
        form->assign(cache->form);
        if (form->empty() || form->back() != '/') {
            form->push_back('/');
        }
        form->append(last, last_length);
    }
#ifdef _WIN32
    /* Windows finds a file by its name in any case. */
    form->resize((size_t) Tcl_UtfToLower(&(*form)[0]));
#endif
}

/*
 * A 64-bit hash of a name's form (FNV-1a, then mixed so that the high
 * bits depend on every byte).
 */
static uint64_t
form_hash(const std::string &form)
{
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : form) {
        h = (h ^ c) * 1099511628211ull;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

/*
 *----------------------------------------------------------------------
 *
 * find_duplicate --
 *
 *	Finds the first name that names the same file as an earlier one
 *	(with series: the same numbered files, which two names share only
 *	when their forms are equal). Memory stays flat: one hash per name,
 *	sorted; only names whose hash comes twice are made again and their
 *	forms compared, in index order.
 *
 * Results:
 *	1 with *first and *second the indexes, 0 when every name is its
 *	own, -1 when memory ran out.
 *
 *----------------------------------------------------------------------
 */

static int
find_duplicate(Tcl_Size count, Tcl_Obj *const names[], int series,
        Tcl_Size *first, Tcl_Size *second)
{
    if (count < 2) {
        return 0;
    }
    uint64_t *hashes = (uint64_t *) malloc(sizeof(uint64_t) * (size_t) count);
    if (hashes == NULL) {
        return -1;
    }
    int found = 0;
    try {
        FolderForm cache = {std::string(), std::string(), 0};
        std::string form;
        for (Tcl_Size i = 0; i < count; i++) {
            name_form(names[i], series, &cache, &form);
            hashes[i] = form_hash(form);
        }
        std::sort(hashes, hashes + count);
        /* The hashes that come twice, each once. */
        Tcl_Size twice = 0;
        for (Tcl_Size i = 1; i < count; i++) {
            if (hashes[i] == hashes[i - 1]
                    && (twice == 0 || hashes[twice - 1] != hashes[i])) {
                hashes[twice++] = hashes[i];
            }
        }
        /* The names of those hashes, each against the earlier ones. */
        std::vector<std::pair<std::string, Tcl_Size>> seen;
        for (Tcl_Size i = 0; twice > 0 && i < count && !found; i++) {
            name_form(names[i], series, &cache, &form);
            if (!std::binary_search(hashes, hashes + twice, form_hash(form))) {
                continue;
            }
            for (const auto &earlier : seen) {
                if (earlier.first == form) {
                    *first = earlier.second;
                    *second = i;
                    found = 1;
                    break;
                }
            }
            seen.emplace_back(form, i);
        }
    } catch (const std::bad_alloc &) {
        found = -1;
    }
    free(hashes);
    return found;
}

/*
 * Checks the names: as many as texts, none of them empty or "-", and no
 * file named twice.
 */
static int
check_names(Tcl_Interp *interp, Tcl_Size texts, Tcl_Size count,
        Tcl_Obj *const names[], int series)
{
    if (count != texts) {
        return fail(interp, Manner::result,
                fault_with<Failure::batch_names>(texts, count));
    }
    for (Tcl_Size i = 0; i < count; i++) {
        Tcl_Size length;
        const char *name = Tcl_GetStringFromObj(names[i], &length);
        if (length == 0 || strcmp(name, "-") == 0) {
            return fail(interp, Manner::result, length == 0
                    ? fault_with<Failure::batch_empty_name>(i)
                    : fault_with<Failure::batch_stdout>(i));
        }
    }
    Tcl_Size first, second;
    int found = find_duplicate(count, names, series, &first, &second);
    if (found < 0) {
        return fail(interp, Manner::result, Failure::no_memory);
    }
    if (found) {
        return fail(interp, Manner::result, fault_with<Failure::batch_duplicate>(
                Tcl_GetString(names[second]), second, first));
    }
    return TCL_OK;
}

/*
 * The failures {index code message} ... sorted by index, as a new list:
 * workers finish items out of order. NULL when there is no memory for
 * the sort.
 */
struct Entry {
    Tcl_WideInt index;
    Tcl_Obj *entry;
};

static Tcl_Obj *
in_item_order(Tcl_Obj *failures)
{
    Tcl_Size count;
    Tcl_Obj **entries;
    Tcl_ListObjGetElements(NULL, failures, &count, &entries);
    Entry *sorted = (Entry *) malloc(sizeof(Entry) * ((size_t) count + 1));
    if (sorted == NULL) {
        return NULL;
    }
    for (Tcl_Size i = 0; i < count; i++) {
        Tcl_Obj *index;
        sorted[i].index = 0;
        sorted[i].entry = entries[i];
        Tcl_ListObjIndex(NULL, entries[i], 0, &index);
        Tcl_GetWideIntFromObj(NULL, index, &sorted[i].index);
    }
    /* Indexes are distinct: an unstable sort gives the one order. */
    std::sort(sorted, sorted + count, [](const Entry &a, const Entry &b) {
        return a.index < b.index;
    });
    Tcl_Obj *list = Tcl_NewListObj(0, NULL);
    for (Tcl_Size i = 0; i < count; i++) {
        Tcl_ListObjAppendElement(NULL, list, sorted[i].entry);
    }
    free(sorted);
    return list;
}

/*
 * A failure of the batch as a whole that tells how far it came.
 */
static int
batch_stopped(Batch *b, Failure kind)
{
    return fail(b->interp, Manner::result, kind == Failure::batch_exit
            ? fault_with<Failure::batch_exit>(b->done, b->total)
            : fault_with<Failure::batch_no_memory>(b->done, b->total));
}

/*
 * The outcome of a batch that ran: the renderings (or nothing), the
 * failures in the variable or as the command's failure. A stop other
 * than the progress command's break is a failure: the progress
 * command's error or the limit's as Tcl raised them, NOMEM or EXIT
 * with the items done; the variable still gets the failures of those.
 */
static int
finish_batch(Batch *b)
{
    Tcl_Interp *interp = b->interp;
    if (b->stop == Stop::progress_error || b->stop == Stop::deleted
            || Tcl_InterpDeleted(interp)) {
        return TCL_ERROR;
    }
    if (b->failures_var != NULL) {
        Tcl_Obj *sorted = in_item_order(b->failures);
        if (sorted == NULL) {
            return batch_stopped(b, Failure::batch_no_memory);
        }
        if (Tcl_ObjSetVar2(interp, b->failures_var, NULL, sorted,
                TCL_LEAVE_ERR_MSG) == NULL) {
            return TCL_ERROR;
        }
    }
    switch (b->stop) {
    case Stop::limit:
        Tcl_AppendObjToErrorInfo(interp, Tcl_ObjPrintf(
                "\n    (qrencode::batch stopped after %lld of %lld items)",
                (long long) b->done, (long long) b->total));
        return TCL_ERROR;
    case Stop::no_memory:
        return batch_stopped(b, Failure::batch_no_memory);
    case Stop::exiting:
        return batch_stopped(b, Failure::batch_exit);
    default:
        break;
    }
    if (b->failures_var == NULL && b->failed > 0) {
        return fail(interp, Manner::result, fault_with<Failure::batch>(
                b->failed, b->done, b->first_index,
                Tcl_GetString(b->first_failure)));
    }
    if (b->names == NULL) {
        /*
         * The renderings of the items done (after a break, the first
         * ones; else every item), an empty string for an item that
         * failed.
         */
        if (!value_room((size_t) b->done * sizeof(Tcl_Obj *))) {
            return batch_stopped(b, Failure::batch_no_memory);
        }
        for (Tcl_Size i = 0; i < b->done; i++) {
            if (b->results[i] == NULL) {
                b->results[i] = Tcl_NewObj();
                Tcl_IncrRefCount(b->results[i]);
            }
        }
        Tcl_SetObjResult(interp, Tcl_NewListObj(b->done, b->results));
    } else {
        Tcl_ResetResult(interp);
    }
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * run_batch --
 *
 *	Checks the lists and runs the batch over them.
 *
 * Results:
 *	A Tcl status, with the result set.
 *
 *----------------------------------------------------------------------
 */

static int
run_batch(Batch *b, Tcl_Obj *texts, Tcl_Obj *names)
{
    Tcl_Interp *interp = b->interp;
    if (Tcl_ListObjGetElements(interp, texts, &b->total, &b->texts) != TCL_OK) {
        return fail(interp, Manner::result, Failure::tcl_value);
    }
    if (names != NULL) {
        Tcl_Size count;
        if (Tcl_ListObjGetElements(interp, names, &count, &b->names) != TCL_OK) {
            return fail(interp, Manner::result, Failure::tcl_value);
        }
        if (check_names(interp, b->total, count, b->names,
                b->settings.structured) != TCL_OK) {
            return TCL_ERROR;
        }
    } else {
        b->results = (Tcl_Obj **) Tcl_AttemptAlloc((unsigned)
                (sizeof(Tcl_Obj *) * ((size_t) b->total + 1)));
        if (b->results == NULL) {
            return fail(interp, Manner::result, Failure::no_memory);
        }
        memset(b->results, 0, sizeof(Tcl_Obj *) * ((size_t) b->total + 1));
    }
    if (b->failures_var != NULL) {
        /* A variable that cannot be set is found before any work. */
        if (Tcl_ObjSetVar2(interp, b->failures_var, NULL, Tcl_NewObj(),
                TCL_LEAVE_ERR_MSG) == NULL) {
            Tcl_Free((char *) b->results);
            return TCL_ERROR;
        }
    }
    if (b->jobs > b->total) {
        b->jobs = b->total > 1 ? (int) b->total : 1;
    }
    b->failures = Tcl_NewListObj(0, NULL);
    Tcl_IncrRefCount(b->failures);
    if (b->progress != NULL) {
        Tcl_IncrRefCount(b->progress);
    }

    Tcl_Preserve(interp);
    ensure_exit_handler();
    if (b->jobs <= 1) {
        run_here(b);
    } else {
        run_workers(b);
    }
    if (b->stop == Stop::none) {
        call_progress(b);
    }
    int status = finish_batch(b);
    Tcl_Release(interp);

    for (Tcl_Size i = 0; b->results != NULL && i < b->done; i++) {
        if (b->results[i] != NULL) {
            Tcl_DecrRefCount(b->results[i]);
        }
    }
    Tcl_Free((char *) b->results);
    Tcl_DecrRefCount(b->failures);
    if (b->first_failure != NULL) {
        Tcl_DecrRefCount(b->first_failure);
    }
    if (b->progress != NULL) {
        Tcl_DecrRefCount(b->progress);
    }
    return status;
}

/*
 *----------------------------------------------------------------------
 *
 * Vornel_BatchObjCmd --
 *
 *	qrencode::batch ?option value ...? texts ?names?: every text of the
 *	list rendered with the options; without names the list of
 *	renderings, with names each written to its file (or numbered
 *	series). The options are those of render and -jobs, -progress and
 *	-failures.
 *
 * Results:
 *	TCL_OK with the renderings or an empty result; TCL_ERROR with the
 *	message as the result and -errorcode VORNEL CODE message: BATCH
 *	when items failed, or the code of a refused argument before any
 *	work began.
 *
 * Side effects:
 *	Writes files (never in a safe interpreter, which gets SAFE for
 *	names); calls the progress command; sets the failures variable.
 *	Changes no setting.
 *
 *----------------------------------------------------------------------
 */

int
Vornel_BatchObjCmd(ClientData, Tcl_Interp *interp, int objc,
        Tcl_Obj *const objv[])
{
    const int words = objc - 1;
    if (words < 1) {
        return usage_error(interp, objv, BATCH_USAGE);
    }
    const int option_words = words % 2 == 1 ? words - 1 : words - 2;
    Tcl_Obj *texts_obj = objv[1 + option_words];
    Tcl_Obj *names_obj = words % 2 == 0 ? objv[2 + option_words] : NULL;

    Overrides overrides;
    if (parse_options(interp, FOR_BATCH, option_words, objv + 1,
            &overrides) != TCL_OK) {
        return TCL_ERROR;
    }
    if (names_obj != NULL && Tcl_IsSafe(interp)) {
        return fail(interp, Manner::result, Failure::safe_names);
    }
    Batch b = {};
    b.interp = interp;
    CallStyle call;
    init_style(&call);
    Fault fault = take_settings(&b.settings, &overrides, 0);
    if (!failed(fault)) {
        fault = take_style(&overrides, &b.settings, &call);
    }
    if (!failed(fault)) {
        fault = check_symbol_settings(&b.settings);
    }
    if (!failed(fault)) {
        fault = check_style(&b.settings, 1);
    }
    if (failed(fault)) {
        const int status = report_failures(interp, &fault, 1, Manner::result);
        release_style(&call);
        return status;
    }
    if (b.settings.datauri && names_obj != NULL) {
        release_style(&call);
        return fail(interp, Manner::result, Failure::batch_datauri);
    }
    b.jobs = option_number(&overrides, ROW_JOBS, 0);
    if (b.jobs == 0) {
        b.jobs = usable_cores();
    }
    b.safe = Tcl_IsSafe(interp);
    b.progress = option_word(&overrides, ROW_PROGRESS);
    if (b.progress != NULL && Tcl_GetString(b.progress)[0] == '\0') {
        /* An empty script, as Tcl's own options take it: no command. */
        b.progress = NULL;
    }
    b.failures_var = option_word(&overrides, ROW_FAILURES);

    /* Private copies, which no script can change while the batch runs. */
    Tcl_Obj *texts = Tcl_DuplicateObj(texts_obj);
    Tcl_IncrRefCount(texts);
    Tcl_Obj *names = names_obj != NULL ? Tcl_DuplicateObj(names_obj) : NULL;
    if (names != NULL) {
        Tcl_IncrRefCount(names);
    }
    int status = run_batch(&b, texts, names);
    release_style(&call);
    Tcl_DecrRefCount(texts);
    if (names != NULL) {
        Tcl_DecrRefCount(names);
    }
    return status;
}
