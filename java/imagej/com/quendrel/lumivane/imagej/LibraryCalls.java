package com.quendrel.lumivane.imagej;

import ij.IJ;
import java.util.Arrays;
import java.util.concurrent.Callable;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.FutureTask;
import java.util.concurrent.Semaphore;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;

/**
 * One call of the library at a time for all the Lmv commands. A call of the library cannot be
 * stopped and takes most processors while it runs: a second one started beside it would slow
 * both, and one abandoned (a preview whose value changed, Cancel, Esc) would go on taking them.
 * So every call waits here until the one under way has ended, and a call that runs apart, once
 * abandoned, holds its place until its end: what waits behind it is only the latest request,
 * since a request whose monitor asks to stop leaves the queue. A request for the very call that
 * runs apart (the same operation on the same samples and values, as when OK follows a preview
 * that is still being computed) takes that call's result instead of computing it again.
 *
 * <p>The turn is a semaphore that ImageJ keeps for the process: Help › Refresh Menus loads the
 * plugin's classes anew, and a call abandoned before must hold back the commands loaded after.
 */
final class LibraryCalls {
    /** How often a waiting request and a call apart are watched. */
    static final long POLL_MILLIS = 25;

    /** The name under which ImageJ keeps the turn, for every loading of these classes. */
    static final String TURN_PROPERTY = "lmv.library-call-turn";
    private static final Semaphore TURN = sharedTurn();
    private static final Object LOCK = new Object();
    // The call under way of this loading of the classes, guarded by LOCK; null when none runs.
    private static Call current;

    private LibraryCalls() {}

    /** A call under way: here (a short piece of split work) or apart, on a thread of its own. */
    private static final class Call {
        final Key key;
        final FutureTask<?> task;
        final long start = System.nanoTime();
        final double seconds;

        Call(Key key, FutureTask<?> task, double seconds) {
            this.key = key;
            this.task = task;
            this.seconds = seconds;
        }
    }

    /**
     * What a call computes: the operation's name and its inputs (arrays compared by content), so
     * that two requests for the same result are known as one.
     */
    static final class Key {
        private final Object[] parts;

        Key(Object... parts) {
            this.parts = parts;
        }

        @Override
        public boolean equals(Object other) {
            return other instanceof Key && Arrays.deepEquals(parts, ((Key) other).parts);
        }

        @Override
        public int hashCode() {
            return Arrays.deepHashCode(parts);
        }
    }

    /** Whether a call of the library is under way. */
    static boolean busy() {
        return TURN.availablePermits() == 0;
    }

    /** The turn ImageJ keeps for the process, made by the first loading; one of its own without ImageJ. */
    private static Semaphore sharedTurn() {
        try {
            synchronized (IJ.class) {
                Object kept = IJ.getProperty(TURN_PROPERTY);
                if (kept instanceof Semaphore) {
                    return (Semaphore) kept;
                }
                Semaphore turn = new Semaphore(1);
                IJ.setProperty(TURN_PROPERTY, turn);
                return turn;
            }
        } catch (LinkageError e) {
            return new Semaphore(1);
        }
    }

    /**
     * About how many seconds the call under way still needs (its estimate less the time it has
     * run, at least 1), or 0 if none runs, its time was not estimated, or it belongs to the
     * classes loaded before a Refresh Menus.
     */
    static double secondsLeft() {
        synchronized (LOCK) {
            return secondsLeftLocked();
        }
    }

    /**
     * Runs {@code call} on this thread once no other call runs: for pieces of split work and
     * short probes. False, and nothing run, if {@code monitor} asks to stop while it waits.
     */
    static boolean here(MosaicOperations.Monitor monitor, Runnable call) {
        Call mine = new Call(null, null, 0);
        if (!enter(mine, monitor)) {
            return false;
        }
        try {
            call.run();
        } finally {
            leave(mine);
        }
        return true;
    }

    /**
     * Runs {@code call} on a daemon thread named {@code name} once no other call runs, or joins
     * the call under way if it has the same {@code key}, and waits for its result, telling
     * {@code monitor} the share of the estimated {@code seconds} that has passed (never more
     * than 0.95; nothing if {@code seconds} is 0). Returns null if {@code monitor} asks to stop,
     * or the waiting thread is interrupted, before the result is known: the call then runs on to
     * its end, and nothing else starts before. What the call throws is thrown here.
     */
    @SuppressWarnings("unchecked")
    static <T> T apart(String name, Key key, double seconds, MosaicOperations.Monitor monitor, Callable<T> call) {
        FutureTask<T> task = null;
        synchronized (LOCK) {
            if (current != null && key.equals(current.key)) {
                task = (FutureTask<T>) current.task;
            }
        }
        if (task == null) {
            task = new FutureTask<>(call);
            Call mine = new Call(key, task, seconds);
            if (!enter(mine, monitor)) {
                return null;
            }
            FutureTask<T> started = task;
            Thread thread = new Thread(() -> {
                try {
                    started.run();
                } finally {
                    leave(mine);
                }
            }, name);
            thread.setDaemon(true);
            thread.start();
        }
        return await(task, seconds, monitor);
    }

    private static <T> T await(FutureTask<T> task, double seconds, MosaicOperations.Monitor monitor) {
        long start = System.nanoTime();
        while (true) {
            try {
                T result = task.get(POLL_MILLIS, TimeUnit.MILLISECONDS);
                return monitor.cancelled() ? null : result;
            } catch (TimeoutException e) {
                if (monitor.cancelled()) {
                    return null;
                }
                if (seconds > 0) {
                    monitor.progress(Math.min(0.95, (System.nanoTime() - start) * 1e-9 / seconds));
                }
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                return null;
            } catch (ExecutionException e) {
                Throwable cause = e.getCause();
                if (cause instanceof RuntimeException) {
                    throw (RuntimeException) cause;
                }
                if (cause instanceof Error) {
                    throw (Error) cause;
                }
                throw new IllegalStateException(cause);
            }
        }
    }

    /** Waits until no call runs and makes {@code call} the one under way; false if stopped first. */
    private static boolean enter(Call call, MosaicOperations.Monitor monitor) {
        boolean told = false;
        try {
            while (!TURN.tryAcquire(POLL_MILLIS, TimeUnit.MILLISECONDS)) {
                if (monitor.cancelled()) {
                    return false;
                }
                if (!told) {
                    monitor.waiting(secondsLeft());
                    told = true;
                }
            }
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            return false;
        }
        synchronized (LOCK) {
            current = call;
        }
        if (told) {
            monitor.waiting(-1);
        }
        return true;
    }

    private static double secondsLeftLocked() {
        if (current == null || current.seconds <= 0) {
            return 0;
        }
        return Math.max(1, current.seconds - (System.nanoTime() - current.start) * 1e-9);
    }

    private static void leave(Call call) {
        synchronized (LOCK) {
            if (current == call) {
                current = null;
            }
        }
        TURN.release();
    }
}
