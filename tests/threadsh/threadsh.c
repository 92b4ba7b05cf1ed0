/*
 * threadsh.c --
 *
 *	A tclsh for the thread tests: it links the Tcl under test and adds
 *	commands that start threads, each running an interpreter of its own,
 *	hand them scripts and share values between them. It stands in for the
 *	Thread package, which not every Tcl has (there is none for Tcl 9 in
 *	Debian's archive), so that the thread tests run alike on every Tcl.
 *	Test-only; never installed.
 *
 *	vthread::create			starts a thread whose interpreter has
 *					run Tcl_Init (so package require and
 *					TCLLIBPATH work); returns its id
 *	vthread::send id script		runs script in that thread, waits and
 *					returns its result or raises its error
 *	vthread::post id script		queues script there; returns at once
 *	vthread::wait id		waits until every posted script has
 *					run; returns their {code result} pairs
 *					in order, and forgets them
 *	vthread::release id		lets the thread finish its queue, ends
 *					it and joins it
 *	vthread::shared name ?value?	a value every thread sees: sets it
 *					when value is given, returns it
 *	vthread::incr name ?amount?	adds to a shared value (missing: 0)
 *					and returns the sum
 *	vthread::atexit name		when the process exits, after the
 *					exit handlers registered later (Tcl
 *					runs them last first), waits up to 60
 *					s for the shared value name and
 *					writes "name: value" on stderr: what
 *					a thread did while the exit ran
 *
 *	The threads' interpreters have the last two commands as well.
 *
 *	Usage is tclsh's: threadsh ?-encoding name? ?script? ?arg ...?
 */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tcl.h>

/* One script handed to a worker, and what it gave. */
typedef struct Job {
    char *script;
    int sync;			/* vthread::send waits for this one */
    int done;
    int code;
    char *result;
    struct Job *next;
} Job;

/* One thread of ours. All fields are guarded by the lock below. */
typedef struct Worker {
    int id;
    Tcl_ThreadId thread;
    Job *queue;			/* jobs not yet started, oldest first */
    Job *finished;		/* posted jobs that ran, oldest first */
    int pending;		/* jobs queued or running */
    int quit;			/* release asked: end once the queue is empty */
    Tcl_Condition wake;		/* a job came, or quit */
    Tcl_Condition idle;		/* a job finished */
    struct Worker *next;
} Worker;

/* A shared value. */
typedef struct Shared {
    char *name;
    char *value;
    struct Shared *next;
} Shared;

static int shared_cmd(void *cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
static int incr_cmd(void *cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

static Tcl_Mutex lock;
static Worker *workers;
static Shared *shared;
static int last_id;
static Tcl_Condition shared_changed;	/* a shared value was set */

/*
 * copy, zeroed --
 *	A malloc'd copy of text, and zeroed: a cleared block. Jobs and results
 *	cross threads, so they use the C allocator rather than any one
 *	interpreter's. Both exit on no memory (a test driver has nothing
 *	better to do).
 */
static void *zeroed(size_t size)
{
    void *out = calloc(1, size);
    if (out == NULL) {
        fprintf(stderr, "threadsh: out of memory\n");
        exit(1);
    }
    return out;
}

static char *copy(const char *text)
{
    return strcpy((char *) zeroed(strlen(text) + 1), text);
}

static void append_job(Job **list, Job *job)
{
    while (*list != NULL) {
        list = &(*list)->next;
    }
    job->next = NULL;
    *list = job;
}

static void free_job(Job *job)
{
    free(job->script);
    free(job->result);
    free(job);
}

/*
 * worker_main --
 *	Body of each thread: makes its interpreter, then runs the queued
 *	scripts one after another in its global namespace until released.
 *	A script's result is kept for send or wait; an error's result is
 *	its message.
 */
static Tcl_ThreadCreateType worker_main(void *data)
{
    Worker *w = (Worker *) data;
    Tcl_Interp *interp = Tcl_CreateInterp();
    int init = Tcl_Init(interp);
    char *init_error = init == TCL_OK ? NULL : copy(Tcl_GetStringResult(interp));

    /* The shared values are for every thread. */
    Tcl_CreateObjCommand(interp, "vthread::shared", shared_cmd, NULL, NULL);
    Tcl_CreateObjCommand(interp, "vthread::incr", incr_cmd, NULL, NULL);

    for (;;) {
        Job *job;
        int code;
        char *result;

        Tcl_MutexLock(&lock);
        while (w->queue == NULL && !w->quit) {
            Tcl_ConditionWait(&w->wake, &lock, NULL);
        }
        job = w->queue;
        if (job == NULL) {
            Tcl_MutexUnlock(&lock);
            break;
        }
        w->queue = job->next;
        Tcl_MutexUnlock(&lock);

        if (init_error != NULL) {
            code = TCL_ERROR;
            result = copy(init_error);
        } else {
            code = Tcl_EvalEx(interp, job->script, -1, TCL_EVAL_GLOBAL);
            result = copy(Tcl_GetStringResult(interp));
        }

        Tcl_MutexLock(&lock);
        job->code = code;
        job->result = result;
        job->done = 1;
        if (!job->sync) {
            append_job(&w->finished, job);
        }
        w->pending--;
        Tcl_ConditionNotify(&w->idle);
        Tcl_MutexUnlock(&lock);
    }
    free(init_error);
    Tcl_DeleteInterp(interp);
    Tcl_ExitThread(0);
    TCL_THREAD_CREATE_RETURN;
}

/*
 * find_worker --
 *	The worker of the id in obj, or NULL with an error in interp. The
 *	caller holds the lock.
 */
static Worker *find_worker(Tcl_Interp *interp, Tcl_Obj *obj)
{
    int id;
    Worker *w;

    if (Tcl_GetIntFromObj(interp, obj, &id) != TCL_OK) {
        return NULL;
    }
    for (w = workers; w != NULL; w = w->next) {
        if (w->id == id) {
            return w;
        }
    }
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("no thread %d", id));
    return NULL;
}

/*
 * lock_worker --
 *	For the commands that take just an id: takes the lock and returns the
 *	worker, or NULL with an error in interp and the lock not held.
 */
static Worker *lock_worker(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Worker *w;

    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "id");
        return NULL;
    }
    Tcl_MutexLock(&lock);
    w = find_worker(interp, objv[1]);
    if (w == NULL) {
        Tcl_MutexUnlock(&lock);
    }
    return w;
}

static int create_cmd(void *cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Worker *w;

    (void) cd;
    if (objc != 1) {
        Tcl_WrongNumArgs(interp, 1, objv, "");
        return TCL_ERROR;
    }
    w = (Worker *) zeroed(sizeof(Worker));
    Tcl_MutexLock(&lock);
    w->id = ++last_id;
    w->next = workers;
    workers = w;
    Tcl_MutexUnlock(&lock);
    if (Tcl_CreateThread(&w->thread, worker_main, w, TCL_THREAD_STACK_DEFAULT,
            TCL_THREAD_JOINABLE) != TCL_OK) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("cannot create a thread", -1));
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(w->id));
    return TCL_OK;
}

/*
 * queue_cmd --
 *	vthread::send (client data non-NULL) and vthread::post: queues the
 *	script; send then waits for it and hands its outcome on.
 */
static int queue_cmd(void *cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    int sync = cd != NULL;
    Worker *w;
    Job *job;
    int code = TCL_OK;

    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "id script");
        return TCL_ERROR;
    }
    job = (Job *) zeroed(sizeof(Job));
    job->script = copy(Tcl_GetString(objv[2]));
    job->sync = sync;
    Tcl_MutexLock(&lock);
    w = find_worker(interp, objv[1]);
    if (w == NULL || w->quit) {
        Tcl_MutexUnlock(&lock);
        if (w != NULL) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("thread released", -1));
        }
        free_job(job);
        return TCL_ERROR;
    }
    append_job(&w->queue, job);
    w->pending++;
    Tcl_ConditionNotify(&w->wake);
    if (sync) {
        while (!job->done) {
            Tcl_ConditionWait(&w->idle, &lock, NULL);
        }
    }
    Tcl_MutexUnlock(&lock);
    if (sync) {
        code = job->code == TCL_OK ? TCL_OK : TCL_ERROR;
        Tcl_SetObjResult(interp, Tcl_NewStringObj(job->result, -1));
        free_job(job);
    }
    return code;
}

static int wait_cmd(void *cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Worker *w;
    Job *job;
    Tcl_Obj *list;

    (void) cd;
    w = lock_worker(interp, objc, objv);
    if (w == NULL) {
        return TCL_ERROR;
    }
    while (w->pending > 0) {
        Tcl_ConditionWait(&w->idle, &lock, NULL);
    }
    job = w->finished;
    w->finished = NULL;
    Tcl_MutexUnlock(&lock);

    list = Tcl_NewListObj(0, NULL);
    while (job != NULL) {
        Job *next = job->next;
        Tcl_Obj *pair[2];
        pair[0] = Tcl_NewIntObj(job->code);
        pair[1] = Tcl_NewStringObj(job->result, -1);
        Tcl_ListObjAppendElement(NULL, list, Tcl_NewListObj(2, pair));
        free_job(job);
        job = next;
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

static int release_cmd(void *cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Worker *w, **link;
    Job *job;
    int status;

    (void) cd;
    w = lock_worker(interp, objc, objv);
    if (w == NULL) {
        return TCL_ERROR;
    }
    w->quit = 1;
    Tcl_ConditionNotify(&w->wake);
    Tcl_MutexUnlock(&lock);

    Tcl_JoinThread(w->thread, &status);

    Tcl_MutexLock(&lock);
    for (link = &workers; *link != w; link = &(*link)->next) {
    }
    *link = w->next;
    Tcl_MutexUnlock(&lock);
    while ((job = w->finished) != NULL) {
        w->finished = job->next;
        free_job(job);
    }
    Tcl_ConditionFinalize(&w->wake);
    Tcl_ConditionFinalize(&w->idle);
    free(w);
    return TCL_OK;
}

/* The shared value of name, or NULL; the caller holds the lock. */
static Shared *find_shared(const char *name)
{
    Shared *s;
    for (s = shared; s != NULL; s = s->next) {
        if (strcmp(s->name, name) == 0) {
            return s;
        }
    }
    return NULL;
}

/* Sets name to value; the caller holds the lock. */
static void set_shared(const char *name, const char *value)
{
    Shared *s = find_shared(name);
    if (s == NULL) {
        s = (Shared *) zeroed(sizeof(Shared));
        s->name = copy(name);
        s->next = shared;
        shared = s;
    } else {
        free(s->value);
    }
    s->value = copy(value);
    Tcl_ConditionNotify(&shared_changed);
}

static int shared_cmd(void *cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Shared *s;
    int code = TCL_OK;

    (void) cd;
    if (objc != 2 && objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "name ?value?");
        return TCL_ERROR;
    }
    Tcl_MutexLock(&lock);
    if (objc == 3) {
        set_shared(Tcl_GetString(objv[1]), Tcl_GetString(objv[2]));
    }
    s = find_shared(Tcl_GetString(objv[1]));
    if (s == NULL) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("no shared value \"%s\"",
                Tcl_GetString(objv[1])));
        code = TCL_ERROR;
    } else {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(s->value, -1));
    }
    Tcl_MutexUnlock(&lock);
    return code;
}

static int incr_cmd(void *cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Shared *s;
    Tcl_WideInt amount = 1, value = 0;
    Tcl_Obj *sum;
    int code = TCL_OK;

    (void) cd;
    if (objc != 2 && objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "name ?amount?");
        return TCL_ERROR;
    }
    if (objc == 3 && Tcl_GetWideIntFromObj(interp, objv[2], &amount) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_MutexLock(&lock);
    s = find_shared(Tcl_GetString(objv[1]));
    if (s != NULL) {
        Tcl_Obj *old = Tcl_NewStringObj(s->value, -1);
        Tcl_IncrRefCount(old);
        code = Tcl_GetWideIntFromObj(interp, old, &value);
        Tcl_DecrRefCount(old);
    }
    if (code == TCL_OK) {
        sum = Tcl_NewWideIntObj(value + amount);
        set_shared(Tcl_GetString(objv[1]), Tcl_GetString(sum));
        Tcl_SetObjResult(interp, sum);
    }
    Tcl_MutexUnlock(&lock);
    return code;
}

/* The exit handler of vthread::atexit; data is the name, malloc'd. */
static void report_at_exit(void *data)
{
    const char *name = (const char *) data;
    Tcl_Time start, now, step = {0, 100000};
    Shared *s;

    Tcl_GetTime(&start);
    Tcl_MutexLock(&lock);
    while ((s = find_shared(name)) == NULL) {
        Tcl_GetTime(&now);
        if (now.sec - start.sec > 60) {
            break;
        }
        Tcl_ConditionWait(&shared_changed, &lock, &step);
    }
    fprintf(stderr, "%s: %s\n", name, s != NULL ? s->value : "(none)");
    fflush(stderr);
    Tcl_MutexUnlock(&lock);
}

static int atexit_cmd(void *cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    (void) cd;
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "name");
        return TCL_ERROR;
    }
    Tcl_CreateExitHandler(report_at_exit, copy(Tcl_GetString(objv[1])));
    return TCL_OK;
}

static int app_init(Tcl_Interp *interp)
{
    if (Tcl_Init(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_CreateObjCommand(interp, "vthread::create", create_cmd, NULL, NULL);
    Tcl_CreateObjCommand(interp, "vthread::send", queue_cmd, interp, NULL);
    Tcl_CreateObjCommand(interp, "vthread::post", queue_cmd, NULL, NULL);
    Tcl_CreateObjCommand(interp, "vthread::wait", wait_cmd, NULL, NULL);
    Tcl_CreateObjCommand(interp, "vthread::release", release_cmd, NULL, NULL);
    Tcl_CreateObjCommand(interp, "vthread::shared", shared_cmd, NULL, NULL);
    Tcl_CreateObjCommand(interp, "vthread::incr", incr_cmd, NULL, NULL);
    Tcl_CreateObjCommand(interp, "vthread::atexit", atexit_cmd, NULL, NULL);
    return TCL_OK;
}

int main(int argc, char **argv)
{
    Tcl_Main(argc, argv, app_init);
    return 0;
}
