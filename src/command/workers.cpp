/*
 * workers.cpp --
 *
 *	The worker pool of qrencode::batch: worker threads that draw the
 *	items a batch hands them, and the registry of every batch of the
 *	process. A batch that runs while the process exits finishes the
 *	items that its workers hold before the exit goes on: no file is left
 *	half written. Worker threads of the whole process number at most
 *	WORKERS_PER_CORE per usable core.
 *
 *	The pool's state is allocated so that running out of memory is a
 *	NOMEM failure, never an exception: the rings are of a fixed size
 *	made before the workers start, and the registry of batches is a list
 *	through the batches themselves.
 */

#include <stdlib.h>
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
#include <new>
#include <thread>

#include "workers.h"

void
ring_push(Ring *ring, Item *item)
{
    ring->slot[(ring->head + ring->count++) % ring->capacity] = item;
}

Item *
ring_pop_front(Ring *ring)
{
    Item *item = ring->slot[ring->head];
    ring->head = (ring->head + 1) % ring->capacity;
    ring->count--;
    return item;
}

Item *
ring_pop_back(Ring *ring)
{
    return ring->slot[(ring->head + --ring->count) % ring->capacity];
}

/*
 * Every batch of the process, for the exit handler: the batches that
 * run, how many threads draw items (worker threads, and calling threads
 * of batches that draw themselves), how many worker threads there are,
 * and whether the process exits.
 */
struct Registry {
    std::mutex lock;
    std::condition_variable idle;       /* a drawing thread ended */
    Shared *batches = nullptr;
    int drawing = 0;
    int threads = 0;
    int exiting = 0;
    int handler = 0;
};

/*
 * The registry lives in static storage that is never destroyed: detached
 * workers may still use it while the process runs its static
 * destructors. It is made by Vornel_Init, not by a static constructor,
 * so that loading the library allocates nothing that could fail.
 */
alignas(Registry) static unsigned char registry_storage[sizeof(Registry)];
static std::atomic<Registry *> the_registry{nullptr};
static std::mutex registry_making;

/*
 * The most batch worker threads of the process, per usable core; the
 * items a batch keeps prepared or drawn but not yet collected, per
 * worker it was granted.
 */
enum { WORKERS_PER_CORE = 4, WINDOW_PER_WORKER = 16 };

int
make_batch_registry()
{
    if (the_registry.load(std::memory_order_acquire) != nullptr) {
        return 1;
    }
    try {
        std::lock_guard<std::mutex> hold(registry_making);
        if (the_registry.load(std::memory_order_relaxed) == nullptr) {
            the_registry.store(new (registry_storage) Registry(),
                    std::memory_order_release);
        }
    } catch (...) {
        return 0;
    }
    return 1;
}

static Registry *
registry()
{
    return the_registry.load(std::memory_order_acquire);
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
        free(shared->slots);
        delete shared;
    }
}

/*
 * The number of cores this process may run on.
 */
int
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
 * Tcl's exit handler: every batch stops taking items, and the exit waits
 * until their workers have finished the items they hold, so that no
 * file is left half written. Lock order: the registry, then a batch.
 */
static void
finish_on_exit(ClientData)
{
    Registry *r = registry();
    std::unique_lock<std::mutex> hold(r->lock);
    r->exiting = 1;
    for (Shared *shared = r->batches; shared != NULL; shared = shared->next) {
        std::lock_guard<std::mutex> batch(shared->lock);
        shared->stop = 1;
        shared->exiting = 1;
        shared->work.notify_all();
        shared->done.notify_all();
    }
    r->idle.wait(hold, [r] { return r->drawing == 0; });
}

/*
 * Enters a batch in the registry and reserves worker threads for it: as
 * many of wanted as the process has free slots for, maybe none; the
 * reserved number in *granted. 0 when the process exits already, and
 * the batch must not start.
 */
static int
enter_batch(Shared *shared, int wanted, int *granted)
{
    const int cap = WORKERS_PER_CORE * usable_cores();
    Registry *r = registry();
    std::lock_guard<std::mutex> hold(r->lock);
    if (r->exiting) {
        return 0;
    }
    *granted = std::max(0, std::min(wanted, cap - r->threads));
    r->threads += *granted;
    r->drawing += *granted;
    shared->next = r->batches;
    if (r->batches != NULL) {
        r->batches->prev = shared;
    }
    r->batches = shared;
    return 1;
}

/*
 * drawing threads fewer draw items, of which threads were reserved
 * worker threads (that did not start or have ended) whose slots go
 * back: the last one wakes an exit that waits.
 */
void
fewer_drawing(int drawing, int threads)
{
    Registry *r = registry();
    std::lock_guard<std::mutex> hold(r->lock);
    r->threads -= threads;
    r->drawing -= drawing;
    if (r->drawing == 0) {
        r->idle.notify_all();
    }
}

/*
 * The calling thread counts as a drawing thread while it draws an item
 * itself: begin_drawing returns 0 once the process exits, and
 * fewer_drawing(1, 0) ends it.
 */
int
begin_drawing()
{
    Registry *r = registry();
    std::lock_guard<std::mutex> hold(r->lock);
    if (r->exiting) {
        return 0;
    }
    r->drawing++;
    return 1;
}

static void
leave_batch(Shared *shared)
{
    Registry *r = registry();
    std::lock_guard<std::mutex> hold(r->lock);
    if (shared->prev != NULL) {
        shared->prev->next = shared->next;
    } else if (r->batches == shared) {
        r->batches = shared->next;
    }
    if (shared->next != NULL) {
        shared->next->prev = shared->prev;
    }
    shared->next = shared->prev = NULL;
}

/*
 * count workers of a batch have gone (or never started), under its
 * lock: the calling thread waits for the last.
 */
static void
workers_gone(Shared *shared, int count)
{
    shared->workers -= count;
    shared->done.notify_one();
}

/*
 * Draws one prepared item: its symbols into memory, or into its files
 * whole or not at all; in a safe interpreter nothing above its limits.
 * Runs in a worker, or in the calling thread; calls no Tcl.
 */
void
draw_item(Item *item, const EncoderSettings *s, int memory, int safe)
{
    if (failed(item->fault)) {
        return;
    }
    Symbols symbols;
    item->fault = make_symbols(&item->input, s, TooLarge::explained, &symbols);
    if (failed(item->fault)) {
        return;
    }
    if (safe) {
        item->fault = safe_size(&symbols, s);
        if (failed(item->fault)) {
            release_symbols(&symbols);
            return;
        }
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
 * told to stop, then says it has gone to its batch, lets go of it, frees
 * what Tcl keeps for the thread (its allocator's cache and thread data,
 * which a detached thread would otherwise leak), and only then gives its
 * slot back to the registry, so that an exit waits for all of this.
 */
static Tcl_ThreadCreateType
worker(ClientData data)
{
    Shared *shared = (Shared *) data;
    std::unique_lock<std::mutex> hold(shared->lock);
    for (;;) {
        shared->work.wait(hold, [shared] {
            return shared->stop || shared->waiting.count > 0;
        });
        if (shared->stop) {
            break;
        }
        Item *item = ring_pop_front(&shared->waiting);
        hold.unlock();
        draw_item(item, &shared->settings, shared->memory, shared->safe);
        hold.lock();
        ring_push(&shared->finished, item);
        /*
         * The calling thread is woken when the waiting items run low, not
         * for every item: it then collects and refills many at once, and
         * a busy machine that is slow to schedule it leaves the workers
         * half a window of items to go on with.
         */
        if (2 * shared->waiting.count <= shared->waiting.capacity) {
            shared->done.notify_one();
        }
    }
    workers_gone(shared, 1);
    hold.unlock();
    release_shared(shared);
    Tcl_FinalizeThread();
    fewer_drawing(1, 1);
    TCL_THREAD_CREATE_RETURN;
}

/*
 * Registers the exit handler once in the process.
 */
void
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
 * Starts up to granted workers on shared, each holding a reference to
 * it. Those that could not be started are gone and give their slots
 * back: the batch goes on with the others. Returns how many started.
 */
static int
start_threads(Shared *shared, int granted)
{
    int started = 0;
    for (int i = 0; i < granted; i++) {
        Tcl_ThreadId id;
        hold_shared(shared);
        if (Tcl_CreateThread(&id, worker, shared, TCL_THREAD_STACK_DEFAULT,
                TCL_THREAD_NOFLAGS) == TCL_OK) {
            started++;
        } else {
            release_shared(shared);
        }
    }
    if (started < granted) {
        {
            std::lock_guard<std::mutex> hold(shared->lock);
            workers_gone(shared, granted - started);
        }
        fewer_drawing(granted - started, granted - started);
    }
    return started;
}

Started
start_workers(int jobs, const EncoderSettings *s, int memory, int safe,
        Shared **pool)
{
    Shared *shared = new (std::nothrow) Shared();
    if (shared == NULL) {
        return Started::no_memory;
    }
    shared->refs = 1;
    shared->settings = *s;
    shared->memory = memory;
    shared->safe = safe;
    int granted = 0;
    if (!enter_batch(shared, jobs, &granted)) {
        release_shared(shared);
        return Started::exiting;
    }
    /* The window is sized by the workers the batch got, not asked for. */
    const int window = WINDOW_PER_WORKER * std::max(granted, 1);
    Item **slots = (Item **) calloc(2 * (size_t) window, sizeof(Item *));
    if (slots == NULL) {
        fewer_drawing(granted, granted);
        leave_batch(shared);
        release_shared(shared);
        return Started::no_memory;
    }
    shared->slots = slots;
    shared->waiting = {slots, window, 0, 0};
    shared->finished = {slots + window, window, 0, 0};
    shared->workers = granted;
    if (start_threads(shared, granted) == 0) {
        leave_batch(shared);
        release_shared(shared);
        return Started::none;
    }
    *pool = shared;
    return Started::workers;
}

void
stop_workers(Shared *shared, std::unique_lock<std::mutex> *hold)
{
    shared->stop = 1;
    shared->work.notify_all();
    shared->done.wait(*hold, [shared] { return shared->workers == 0; });
    hold->unlock();
    leave_batch(shared);
    release_shared(shared);
}
