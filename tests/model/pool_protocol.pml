/* The worker pool's doorbell, idle count and retirement (src/common/parallel.cpp), as a model that
 * spin checks exhaustively: one caller posts a pass that wants TEAM helpers to a pool of POOL
 * workers, each asleep with a lifetime that may end at any moment (a timeout); the caller waits
 * until its whole team has come. A lost wake leaves it waiting for good, which spin reports as an
 * invalid end state.
 *
 * What it takes from the code, each step one sequentially consistent access or one hold of the
 * doorbell's lock:
 *   caller, run() and wake():   publish the pass (open); ring (rings++, then wake up to the wanted
 *                               number of sleepers off the stack); count the idle workers; start
 *                               the missing ones while the pool has room.
 *   worker, workerLoop():       read the ring count; join an open pass with room; else push itself
 *                               on the stack of sleepers, read the ring count again, sleep until a
 *                               ringer takes it off the stack or its lifetime ends.
 *   worker, retire():           off the idle count and the pool; read the ring count: unchanged,
 *                               it ends; rung and a pass open, it takes a place again if there is
 *                               one and goes back to the loop.
 * Built with -DRETIRE_READS_RINGS_FIRST or -DWAKE_COUNTS_BEFORE_RINGING, the model takes the two
 * steps of retire() or of wake() in the other order, and with -DRETIRE_IGNORES_RINGS an ending
 * worker never looks at the ring count: its check then fails.
 */

#ifndef POOL
#define POOL 2
#endif
#ifndef TEAM
#define TEAM 2
#endif
#define WORKERS (POOL + TEAM)   /* those there at first, and those that the caller may start */

byte rings;
bool open;
byte joined;
byte idle;
byte threads;
byte sleepers;
bool asleep[WORKERS];   /* on the doorbell's stack */
bool woken[WORKERS];    /* taken off it by a ringer */
byte nextId;

inline ringDoorbell(wanted)
{
    rings++;
    atomic {   /* the doorbell's lock: wake up to `wanted` sleepers */
        byte k = 0;
        byte left = wanted;
        do
        :: k < WORKERS && left > 0 && sleepers > 0 ->
            if
            :: asleep[k] -> asleep[k] = false; sleepers--; woken[k] = true; left--
            :: else -> skip
            fi;
            k++
        :: else -> break
        od
    }
}

inline takePlace(got)
{
    atomic {
        if
        :: threads < POOL -> threads++; got = true
        :: else -> got = false
        fi
    }
}

proctype Worker(byte id)
{
    byte seen;
    bool rang;
    bool got;
loop:
    seen = rings;
    atomic {
        if
        :: open && joined < TEAM ->
            joined++;
            idle--;
            if
            :: joined == TEAM -> open = false   /* full: nobody else needs to come */
            :: else -> skip
            fi;
            goto worked
        :: else -> skip
        fi
    }
    atomic { asleep[id] = true; sleepers++ }
    if
    :: rings != seen -> atomic { if :: asleep[id] -> asleep[id] = false; sleepers-- :: else -> skip fi }; goto loop
    :: else -> skip
    fi;
    if
    :: woken[id] -> woken[id] = false; goto loop
    :: atomic { asleep[id] -> asleep[id] = false; sleepers-- }   /* the lifetime ended */
    fi;
    /* retire() */
#ifdef RETIRE_READS_RINGS_FIRST
    rang = (rings != seen);
    idle--;
    threads--;
#elif defined(RETIRE_IGNORES_RINGS)
    idle--;
    threads--;
    rang = false;
#else
    idle--;
    threads--;
    rang = (rings != seen);
#endif
    if
    :: !rang -> goto ended
    :: rang && !open -> goto ended
    :: rang && open ->
        takePlace(got);
        if
        :: got -> idle++; goto loop
        :: else -> goto ended
        fi
    fi;
worked:
ended:
    skip
}

proctype Caller()
{
    byte wanted = TEAM;
    byte missing;
    bool got;
    open = true;
#ifdef WAKE_COUNTS_BEFORE_RINGING
    missing = (idle >= wanted -> 0 : wanted - idle);
    ringDoorbell(wanted);
#else
    ringDoorbell(wanted);
    missing = (idle >= wanted -> 0 : wanted - idle);
#endif
    do
    :: missing > 0 ->
        takePlace(got);
        if
        :: got -> atomic { idle++; run Worker(nextId); nextId++ }; missing--
        :: else -> break
        fi
    :: else -> break
    od;
    (joined == TEAM);   /* the pass's whole team has come */
    open = false
}

init
{
    atomic {
        byte k = 0;
        do
        :: k < POOL -> threads++; idle++; run Worker(k); k++
        :: else -> break
        od;
        nextId = POOL;
        run Caller()
    }
}
