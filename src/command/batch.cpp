/*
 * batch.cpp --
 *
 *	The qrencode::batch command: many texts rendered or written at once
 *	on worker threads. The calling thread does everything that touches
 *	Tcl (the texts, the file names, the results, the progress command);
 *	the workers run the symbol pipeline only. Items go to the workers in
 *	order, through a window of a few items per worker, so that memory
 *	stays flat however long the lists are; with file names each item's
 *	files are written whole or not at all.
 *
 *	A batch that runs while the process exits finishes the items that
 *	its workers hold before the exit goes on: no file is left half
 *	written.
 */

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#ifdef __linux__
#include <sched.h>
#endif
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <atomic>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "command.h"

#define BATCH_USAGE "?option value ...? texts ?names?"

/*
 * One item: prepared by the calling thread, drawn by a worker, handed
 * back to the calling thread, which reports it and frees it.
 */
struct Item {
    int index;
    InputBuffers buffers;
    EncodeInput input;
    FileNames files;            /* with names only */
    int named;
    Fault fault;                /* of the preparation or the encoding */
    Run run;
};

/*
 * What the calling thread and the workers of one batch share, under its
 * lock. Workers are detached threads, so it is counted: the calling
 * thread, each worker and the exit handler hold a reference while they
 * use it, and the last to let go frees it.
 */
struct Shared {
    std::atomic<int> refs;
    std::mutex lock;
    std::condition_variable work;       /* an item to draw, or stop */
    std::condition_variable done;       /* an item drawn, or a worker gone */
    std::deque<Item *> waiting;         /* prepared, in order */
    std::deque<Item *> finished;
    int stop;                           /* take no new item */
    int workers;                        /* workers still running */
    EncoderSettings settings;
    int memory;                         /* 1: renderings, 0: files */
};

/*
 * Every batch of the process, for the exit handler: the batches that
 * run, how many workers of theirs are still running, and whether the
 * process exits. Never freed: workers may still use it while the
 * process ends.
 */
struct Registry {
    std::mutex lock;
    std::condition_variable idle;       /* a worker ended */
    std::vector<Shared *> batches;
    int workers;
    int exiting;
    int handler;
};

/* Made as the library is loaded, before any thread can use it. */
static Registry *const the_registry = new Registry();

static Registry *
registry()
{
    return the_registry;
}

static void
hold_shared(Shared *shared)
{
    shared->refs.fetch_add(1);
}

static void
release_shared(Shared *shared)
{
    if (shared->refs.fetch_sub(1) == 1) {
        delete shared;
    }
}

/*
 * Tcl's exit handler: every batch stops taking items, and the exit waits
 * until their workers have finished the items they hold, so that no
 * file is left half written.
 */
static void
finish_on_exit(ClientData)
{
    Registry *r = registry();
    std::vector<Shared *> batches;
    {
        std::lock_guard<std::mutex> hold(r->lock);
        r->exiting = 1;
        batches = r->batches;
        for (Shared *shared : batches) {
            hold_shared(shared);
        }
    }
    for (Shared *shared : batches) {
        {
            std::lock_guard<std::mutex> hold(shared->lock);
            shared->stop = 1;
            shared->work.notify_all();
            shared->done.notify_all();
        }
        release_shared(shared);
    }
    std::unique_lock<std::mutex> hold(r->lock);
    r->idle.wait(hold, [r] { return r->workers == 0; });
}

/*
 * Enters a batch in the registry with its workers; 0 when the process
 * exits already, and the batch must not start them.
 */
static int
enter_batch(Shared *shared, int workers)
{
    Registry *r = registry();
    std::lock_guard<std::mutex> hold(r->lock);
    if (r->exiting) {
        return 0;
    }
    r->batches.push_back(shared);
    r->workers += workers;
    return 1;
}

/*
 * The calling thread of a -jobs 1 batch counts as a worker while it
 * draws an item: begin_drawing returns 0 once the process exits.
 */
static int
begin_drawing()
{
    Registry *r = registry();
    std::lock_guard<std::mutex> hold(r->lock);
    if (r->exiting) {
        return 0;
    }
    r->workers++;
    return 1;
}

static void
end_drawing()
{
    Registry *r = registry();
    std::lock_guard<std::mutex> hold(r->lock);
    if (--r->workers == 0) {
        r->idle.notify_all();
    }
}

static void
leave_batch(Shared *shared)
{
    Registry *r = registry();
    std::lock_guard<std::mutex> hold(r->lock);
    for (size_t i = 0; i < r->batches.size(); i++) {
        if (r->batches[i] == shared) {
            r->batches.erase(r->batches.begin() + (long) i);
            break;
        }
    }
}

/*
 * Draws one prepared item: its symbols into memory, or into its files
 * whole or not at all. Runs in a worker, or in the calling thread for
 * -jobs 1; calls no Tcl.
 */
static void
draw_item(Item *item, const EncoderSettings *s, int memory)
{
    if (failed(item->fault)) {
        return;
    }
    Symbols symbols;
    item->fault = make_symbols(&item->input, s, &symbols);
    if (item->fault.kind == Failure::too_large) {
        item->fault = explain_too_large(&item->input, s);
    }
    if (failed(item->fault)) {
        return;
    }
    Destination dest = {memory ? Sink::memory : Sink::files,
            item->files.names, item->files.native, 0, 1};
    draw_symbols(&symbols, s, &dest, &item->run);
    release_symbols(&symbols);
    if (item->run.faults != 0) {
        item->fault = item->run.fault[0];
    }
}

/*
 * A worker (a detached thread): draws items in the order they come until
 * told to stop, then says it has gone, to its batch and to the registry,
 * and lets go of its batch.
 */
static Tcl_ThreadCreateType
worker(ClientData data)
{
    Shared *shared = (Shared *) data;
    std::unique_lock<std::mutex> hold(shared->lock);
    for (;;) {
        shared->work.wait(hold, [shared] {
            return shared->stop || !shared->waiting.empty();
        });
        if (shared->stop) {
            break;
        }
        Item *item = shared->waiting.front();
        shared->waiting.pop_front();
        hold.unlock();
        draw_item(item, &shared->settings, shared->memory);
        hold.lock();
        shared->finished.push_back(item);
        shared->done.notify_one();
    }
    shared->workers--;
    shared->done.notify_one();
    hold.unlock();
    release_shared(shared);

    Registry *r = registry();
    {
        std::lock_guard<std::mutex> leaving(r->lock);
        if (--r->workers == 0) {
            r->idle.notify_all();
        }
    }
    TCL_THREAD_CREATE_RETURN;
}

/*
 * The number of cores this process may run on.
 */
static int
usable_cores()
{
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) {
            return count;
        }
    }
#endif
#ifdef _WIN32
    DWORD_PTR process_mask, system_mask;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask,
            &system_mask)) {
        int count = __builtin_popcountll((unsigned long long) process_mask);
        if (count > 0) {
            return count;
        }
    }
#endif
    unsigned int count = std::thread::hardware_concurrency();
    return count > 0 ? (int) count : 1;
}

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

    Tcl_Size next;              /* the first item not yet prepared */
    Tcl_Size done;
    Tcl_Obj **results;          /* renderings, by index */
    Tcl_Obj *failures;          /* {index code message} ... */
    Tcl_Size failed;
    Tcl_Obj *first_failure;     /* message of the first failure */
    Tcl_Size first_index;
    int stopped;                /* progress broke or failed */
    int progress_status;        /* TCL_ERROR: the progress command failed */
};

/*
 * Makes item index ready for a worker: the text in the bytes libqrencode
 * takes and the file names in the system's form. A failure of the text
 * stays in the item, which then goes through without drawing.
 */
static Item *
prepare_item(Batch *b, Tcl_Size index)
{
    Item *item = (Item *) calloc(1, sizeof(Item));
    if (item == NULL) {
        return NULL;
    }
    item->index = (int) index;
    item->fault = prepare_input(b->texts[index], &b->settings, &item->buffers,
            &item->input);
    if (item->fault.kind == Failure::too_large) {
        item->fault = explain_too_large(&item->input, &b->settings);
    } else if (!failed(item->fault) && item->input.length == 0) {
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
    if (b->progress == NULL || b->stopped) {
        return;
    }
    Tcl_Obj *call = Tcl_DuplicateObj(b->progress);
    Tcl_IncrRefCount(call);
    Tcl_ListObjAppendElement(NULL, call, Tcl_NewWideIntObj(b->done));
    Tcl_ListObjAppendElement(NULL, call, Tcl_NewWideIntObj(b->total));
    int status = Tcl_EvalObjEx(b->interp, call, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(call);
    if (status == TCL_BREAK) {
        b->stopped = 1;
        Tcl_ResetResult(b->interp);
    } else if (status == TCL_ERROR) {
        Tcl_AddErrorInfo(b->interp, "\n    (progress command of qrencode::batch)");
        b->stopped = 1;
        b->progress_status = TCL_ERROR;
    }
    if (Tcl_InterpDeleted(b->interp)) {
        b->stopped = 1;
    }
}

typedef std::chrono::steady_clock Clock;
static const std::chrono::milliseconds progress_period(100);

/*
 * Runs every item in the calling thread (-jobs 1).
 */
static void
run_here(Batch *b)
{
    Clock::time_point due = Clock::now() + progress_period;
    while (!b->stopped && b->next < b->total) {
        Item *item = prepare_item(b, b->next);
        if (item == NULL) {
            b->stopped = 1;
            break;
        }
        b->next++;
        if (!begin_drawing()) {
            release_item(item);
            b->stopped = 1;
            break;
        }
        draw_item(item, &b->settings, b->names == NULL);
        end_drawing();
        collect_item(b, item);
        if (Clock::now() >= due) {
            call_progress(b);
            due = Clock::now() + progress_period;
        }
    }
}

/*
 * Runs the items on b->jobs workers: keeps a few prepared items waiting
 * for each, collects what they finish, calls the progress command on
 * time. Once stopped, no item starts that has not, and the running ones
 * finish.
 */
static void
run_workers(Batch *b)
{
    Shared *shared = new Shared();
    shared->refs = 1;
    shared->stop = 0;
    shared->workers = b->jobs;
    shared->settings = b->settings;
    shared->memory = b->names == NULL;
    if (!enter_batch(shared, b->jobs)) {
        release_shared(shared);
        b->stopped = 1;
        return;
    }
    int started = 0;
    for (int i = 0; i < b->jobs; i++) {
        Tcl_ThreadId id;
        hold_shared(shared);
        if (Tcl_CreateThread(&id, worker, shared, TCL_THREAD_STACK_DEFAULT,
                TCL_THREAD_NOFLAGS) == TCL_OK) {
            started++;
        } else {
            release_shared(shared);
        }
    }
    if (started < b->jobs) {
        /* Fewer workers than asked for: the batch goes on with those. */
        {
            std::lock_guard<std::mutex> hold(shared->lock);
            shared->workers -= b->jobs - started;
        }
        Registry *r = registry();
        std::lock_guard<std::mutex> hold(r->lock);
        r->workers -= b->jobs - started;
        if (r->workers == 0) {
            r->idle.notify_all();
        }
    }
    if (started == 0) {
        leave_batch(shared);
        release_shared(shared);
        run_here(b);
        return;
    }

    const Tcl_Size window = 4 * (Tcl_Size) b->jobs;
    Tcl_Size in_flight = 0;
    Clock::time_point due = Clock::now() + progress_period;
    std::unique_lock<std::mutex> hold(shared->lock);
    for (;;) {
        /* Top up the window; the texts are prepared without the lock. */
        while (!b->stopped && !shared->stop && b->next < b->total
                && in_flight < window) {
            hold.unlock();
            Item *item = prepare_item(b, b->next);
            hold.lock();
            if (item == NULL) {
                b->stopped = 1;
                break;
            }
            b->next++;
            in_flight++;
            shared->waiting.push_back(item);
            shared->work.notify_one();
        }
        if (b->stopped || shared->stop) {
            /* What no worker has taken does not start. */
            b->stopped = 1;
            shared->stop = 1;
            shared->work.notify_all();
            while (!shared->waiting.empty()) {
                Item *item = shared->waiting.back();
                shared->waiting.pop_back();
                release_item(item);
                in_flight--;
            }
        }
        if (in_flight == 0 && (b->stopped || b->next >= b->total)) {
            break;
        }
        shared->done.wait_until(hold, due, [shared] {
            return !shared->finished.empty();
        });
        while (!shared->finished.empty()) {
            Item *item = shared->finished.front();
            shared->finished.pop_front();
            in_flight--;
            hold.unlock();
            collect_item(b, item);
            hold.lock();
        }
        if (Clock::now() >= due) {
            hold.unlock();
            call_progress(b);
            hold.lock();
            due = Clock::now() + progress_period;
        }
    }
    shared->stop = 1;
    shared->work.notify_all();
    shared->done.wait(hold, [shared] { return shared->workers == 0; });
    hold.unlock();
    leave_batch(shared);
    release_shared(shared);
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
 * Checks the names: as many as texts, none of them "-", and no file
 * named twice.
 */
static int
check_names(Tcl_Interp *interp, Tcl_Size texts, Tcl_Size count,
        Tcl_Obj *const names[], int series)
{
    if (count != texts) {
        Fault fault = fault_of(Failure::batch_names);
        fault.number[0] = texts;
        fault.number[1] = count;
        return report_failures(interp, &fault, 1, Manner::result);
    }
    for (Tcl_Size i = 0; i < count; i++) {
        if (strcmp(Tcl_GetString(names[i]), "-") == 0) {
            Fault fault = fault_of(Failure::batch_stdout);
            fault.number[0] = i;
            return report_failures(interp, &fault, 1, Manner::result);
        }
    }
    Tcl_Size first, second;
    int found = find_duplicate(count, names, series, &first, &second);
    if (found < 0) {
        return fail(interp, Manner::result, Failure::no_memory);
    }
    if (found) {
        Fault fault = fault_of(Failure::batch_duplicate);
        fault.text[0] = Tcl_GetString(names[second]);
        fault.number[0] = second;
        fault.number[1] = first;
        return report_failures(interp, &fault, 1, Manner::result);
    }
    return TCL_OK;
}

/*
 * The failures {index code message} ... sorted by index, as a new list:
 * workers finish items out of order.
 */
static Tcl_Obj *
in_item_order(Tcl_Obj *failures)
{
    Tcl_Size count;
    Tcl_Obj **entries;
    Tcl_ListObjGetElements(NULL, failures, &count, &entries);
    std::vector<std::pair<Tcl_WideInt, Tcl_Obj *>> sorted;
    for (Tcl_Size i = 0; i < count; i++) {
        Tcl_Obj *index;
        Tcl_WideInt n = 0;
        Tcl_ListObjIndex(NULL, entries[i], 0, &index);
        Tcl_GetWideIntFromObj(NULL, index, &n);
        sorted.push_back({n, entries[i]});
    }
    std::stable_sort(sorted.begin(), sorted.end(),
            [](const std::pair<Tcl_WideInt, Tcl_Obj *> &a,
                    const std::pair<Tcl_WideInt, Tcl_Obj *> &b) {
                return a.first < b.first;
            });
    Tcl_Obj *list = Tcl_NewListObj(0, NULL);
    for (const auto &entry : sorted) {
        Tcl_ListObjAppendElement(NULL, list, entry.second);
    }
    return list;
}

/*
 * The outcome of a batch that ran: the renderings (or nothing), the
 * failures in the variable or as the command's failure.
 */
static int
finish_batch(Batch *b)
{
    Tcl_Interp *interp = b->interp;
    if (b->progress_status == TCL_ERROR) {
        return TCL_ERROR;
    }
    if (Tcl_InterpDeleted(interp)) {
        return TCL_ERROR;
    }
    if (b->failures_var != NULL) {
        if (Tcl_ObjSetVar2(interp, b->failures_var, NULL,
                in_item_order(b->failures), TCL_LEAVE_ERR_MSG) == NULL) {
            return TCL_ERROR;
        }
    } else if (b->failed > 0) {
        Fault fault = fault_of(Failure::batch);
        fault.number[0] = b->failed;
        fault.number[1] = b->done;
        fault.number[2] = b->first_index;
        fault.text[0] = Tcl_GetString(b->first_failure);
        return report_failures(interp, &fault, 1, Manner::result);
    }
    if (b->names == NULL) {
        /*
         * The renderings of the items done (after a stop, the first
         * ones), an empty string for an item that failed.
         */
        if (!value_room((size_t) b->done * sizeof(Tcl_Obj *))) {
            return fail(interp, Manner::result, Failure::no_memory);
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
 * Registers the exit handler once in the process.
 */
static void
ensure_exit_handler()
{
    Registry *r = registry();
    std::lock_guard<std::mutex> hold(r->lock);
    if (!r->handler) {
        r->handler = 1;
        Tcl_CreateExitHandler(finish_on_exit, NULL);
    }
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
    if (!b->stopped) {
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
    Fault fault = take_settings(&b.settings, &overrides, 0);
    if (!failed(fault)) {
        fault = check_symbol_settings(&b.settings);
    }
    if (failed(fault)) {
        return report_failures(interp, &fault, 1, Manner::result);
    }
    if (b.settings.datauri && names_obj != NULL) {
        return fail(interp, Manner::result, Failure::batch_datauri);
    }
    b.jobs = option_number(&overrides, "-jobs", 0);
    if (b.jobs == 0) {
        b.jobs = usable_cores();
    }
    b.progress = option_word(&overrides, "-progress");
    b.failures_var = option_word(&overrides, "-failures");

    /* Private copies, which no script can change while the batch runs. */
    Tcl_Obj *texts = Tcl_DuplicateObj(texts_obj);
    Tcl_IncrRefCount(texts);
    Tcl_Obj *names = names_obj != NULL ? Tcl_DuplicateObj(names_obj) : NULL;
    if (names != NULL) {
        Tcl_IncrRefCount(names);
    }
    int status = run_batch(&b, texts, names);
    Tcl_DecrRefCount(texts);
    if (names != NULL) {
        Tcl_DecrRefCount(names);
    }
    return status;
}
