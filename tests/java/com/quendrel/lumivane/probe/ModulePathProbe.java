package com.quendrel.lumivane.probe;

import com.quendrel.lumivane.LmvNativeMethods;
import com.quendrel.lumivane.NativeLibrary;

/**
 * Started in a fresh JVM by the loader tests with the library on the module path, where no
 * class of its package may come from the class path: a call first (which initialises the class
 * that declares the native methods, whose load may fail), then two loads, each printing its
 * outcome as JarLoadProbe's {@code twice} does; with {@code once}, a load and a call.
 */
public final class ModulePathProbe {
    private ModulePathProbe() {}

    public static void main(String[] args) {
        if (args.length == 1 && args[0].equals("once")) {
            NativeLibrary.load();
            call();
            System.out.println("loaded " + NativeLibrary.loadedFrom());
            return;
        }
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

    // A 4 x 2 frame blurred by a window of three along its rows.
    private static void call() {
        short[] input = {0, 10, 30, 20, 90, 40, 60, 5};
        short[] output = new short[input.length];
        LmvNativeMethods.nativeBoxBlur(input, output, 4, 2, 3, 1, 0, 0, 4, 2, 3, 1);
        System.out.println("blurred " + output[0] + " " + output[2]);
    }
}
