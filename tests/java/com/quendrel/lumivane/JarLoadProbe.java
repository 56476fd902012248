package com.quendrel.lumivane;

import java.nio.file.Path;

/**
 * Started in a fresh JVM by the loader tests: makes one call of the library and prints where the
 * module came from, or the loader's error. Other arguments:
 * <ul>
 * <li>{@code retry FOLDER}: the first attempts fail (the extraction folder does not exist) and a
 *     later one, with FOLDER as the extraction folder, succeeds;
 * <li>{@code twice}: a call first (which initialises the class, whose load may fail), then two
 *     loads that change nothing, each printing its outcome;
 * <li>{@code files FILE...}: {@link NativeLibrary#load(Path)} of each file in turn, each printing
 *     its outcome.
 * </ul>
 */
public final class JarLoadProbe {
    private JarLoadProbe() {}

    public static void main(String[] args) {
        System.out.println("resource " + NativeLibrary.resourcePath());
        if (args.length == 2 && args[0].equals("retry")) {
            retry(args[1]);
            return;
        }
        if (args.length == 1 && args[0].equals("twice")) {
            twice();
            return;
        }
        if (args.length > 0 && args[0].equals("files")) {
            for (int k = 1; k < args.length; k++) {
                try {
                    NativeLibrary.load(Path.of(args[k]));
                    System.out.println("file " + k + " loaded " + NativeLibrary.loadedFrom());
                } catch (UnsatisfiedLinkError e) {
                    System.out.println("file " + k + " error " + e.getMessage());
                }
            }
            return;
        }
        try {
            NativeLibrary.load();
            call();
            System.out.println("loaded " + NativeLibrary.loadedFrom());
        } catch (UnsatisfiedLinkError e) {
            System.out.println("error " + e.getMessage());
            System.exit(3);
        }
    }

    private static void call() {
        short[] reference = TestFrames.random(20 * 20, 1);
        short[] target = TestFrames.shifted(reference, 20, 20, 2, 0, TestFrames.random(20 * 20, 2));
        int[] shift = new int[2];
        LmvNativeMethods.nativeComputeAlignment(reference, target, 16, 16, 2, 2, shift);
        System.out.println("shift " + shift[0] + " " + shift[1]);
    }

    private static void retry(String folder) {
        try {
            call();  // the class is initialised here, and its load fails
            System.out.println("first call succeeded");
        } catch (UnsatisfiedLinkError e) {
            System.out.println("first call " + e.getClass().getSimpleName());
        }
        try {
            NativeLibrary.load();
        } catch (UnsatisfiedLinkError e) {
            System.out.println("second load " + e.getMessage());
        }
        System.setProperty(NativeLibrary.EXTRACT_PROPERTY, folder);
        NativeLibrary.load();
        call();
        System.out.println("loaded " + NativeLibrary.loadedFrom());
    }

    private static void twice() {
        try {
            call();
            System.out.println("first call succeeded");
        } catch (Throwable e) {
            System.out.println("first call " + e.getClass().getSimpleName());
        }
        for (int round = 1; round <= 2; round++) {
            try {
                NativeLibrary.load();
                System.out.println("load " + round + " loaded " + NativeLibrary.loadedFrom());
            } catch (Throwable e) {
                System.out.println("load " + round + " " + e.getClass().getSimpleName() + " " + e.getMessage());
            }
        }
    }
}
