/*
 * workers.h --
 *
 *	The worker pool of qrencode::batch (workers.cpp): the items that go
 *	to the workers, the rings that carry them, what a batch shares with
 *	its workers, and the process's registry of batches, which bounds the
 *	worker threads of the process and makes its exit wait until every
 *	item that a worker holds is finished. batch.cpp prepares the items,
 *	hands them out and collects them; the workers only draw them, and
 *	call no Tcl but to end their thread.
 */

#ifndef VORNEL_WORKERS_H
#define VORNEL_WORKERS_H

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "command.h"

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
 * A queue of items of a fixed capacity, which push never exceeds: the
 * window of a batch bounds the items in flight.
 */
struct Ring {
    Item **slot;
    int capacity;
    int head;
    int count;
};

void ring_push(Ring *ring, Item *item);
Item *ring_pop_front(Ring *ring);
Item *ring_pop_back(Ring *ring);

/*
 * What the calling thread and the workers of one batch share, under its
 * lock. Workers are detached threads, so it is counted: the calling
 * thread and each worker hold a reference while they use it, and the
 * last to let go frees it. The exit handler reaches it through the
 * registry's list, under the registry's lock, which the calling thread
 * takes to leave the list before it lets go.
 */
struct Shared {
    std::atomic<int> refs{0};
    std::mutex lock;
    std::condition_variable work;       /* an item to draw, or stop */
    std::condition_variable done;       /* an item drawn, or a worker gone */
    Ring waiting{};                     /* prepared, in order */
    Ring finished{};
    Item **slots = nullptr;             /* of both rings */
    int stop = 0;                       /* take no new item */
    int exiting = 0;                    /* the stop came from the exit */
    int workers = 0;                    /* workers still running */
    EncoderSettings settings{};
    int memory = 0;                     /* 1: renderings, 0: files */
    int safe = 0;                       /* a safe interpreter's limits */
    Shared *next = nullptr;             /* in the registry's list */
    Shared *prev = nullptr;
};

/*
 * The number of cores this process may run on.
 */
int usable_cores();

/*
 * Registers the exit handler once in the process, before a batch runs.
 */
void ensure_exit_handler();

/*
 * The calling thread counts as a drawing thread while it draws an item
 * itself: begin_drawing returns 0 once the process exits (the item must
 * not be drawn), and fewer_drawing(1, 0) ends it. fewer_drawing(n, n)
 * gives back n reserved worker threads.
 */
int begin_drawing();
void fewer_drawing(int drawing, int threads);

/*
 * Draws one prepared item: its symbols into memory, or into its files
 * whole or not at all; in a safe interpreter nothing above its limits.
 * Runs in a worker, or in the calling thread; calls no Tcl.
 */
void draw_item(Item *item, const EncoderSettings *s, int memory, int safe);

/*
 * What start_workers did: workers run, or none does because the process
 * exits, memory for the batch's state ran out, or no worker thread was
 * to be had (the batch then draws its items itself).
 */
enum class Started { workers, exiting, no_memory, none };

/*
 * Starts up to jobs workers that draw items with the settings s (memory:
 * renderings, else files; safe: a safe interpreter's limits), as many as
 * the process has slots for, with rings of a window of items sized for
 * the workers granted. With Started::workers, *shared holds what the
 * batch shares with them, which stop_workers ends.
 */
Started start_workers(int jobs, const EncoderSettings *s, int memory,
        int safe, Shared **shared);

/*
 * Tells the workers to stop, waits under hold (which holds shared's
 * lock) until they have gone, and lets go of shared.
 */
void stop_workers(Shared *shared, std::unique_lock<std::mutex> *hold);

#endif /* VORNEL_WORKERS_H */
