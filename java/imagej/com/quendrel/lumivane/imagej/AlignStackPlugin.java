package com.quendrel.lumivane.imagej;

import ij.IJ;
import ij.ImagePlus;
import ij.ImageStack;
import ij.Undo;
import ij.gui.GenericDialog;
import ij.measure.ResultsTable;
import ij.plugin.filter.PlugInFilter;
import ij.process.ImageProcessor;

/**
 * Plugins › Lmv › Lmv Align Stack: finds the shift of every slice onto the first, in steps of two
 * samples so that colour phases stay aligned, moves each slice by it, and lists the shifts in
 * the Results table. Like ImageJ's own operations on a whole stack, it cannot be undone.
 */
public final class AlignStackPlugin implements PlugInFilter {
    static final String COMMAND = "Lmv Align Stack";
    static final int MAX_RADIUS = 4096;
    static final int MAX_THREADS = 4096;

    private ImagePlus image;

    @Override
    public int setup(String arg, ImagePlus imp) {
        image = imp;
        return DOES_ALL | NO_UNDO | NO_CHANGES;
    }

    @Override
    public void run(ImageProcessor ip) {
        if (!LmvFilter.usable(image, COMMAND)) {
            return;
        }
        ImageStack stack = image.getStack();
        if (stack.getSize() < 2) {
            IJ.error(COMMAND, COMMAND + " aligns the slices of a stack on its first one; \"" + image.getTitle()
                    + "\" has one slice.");
            return;
        }
        if (stack.isVirtual()) {
            IJ.error(COMMAND, COMMAND + " moves the slices in memory; \"" + image.getTitle() + "\" is a virtual stack,"
                    + " whose slices stay on disk. Duplicate it into memory first (Image > Duplicate).");
            return;
        }
        int width = image.getWidth();
        int height = image.getHeight();
        int largest = (Math.min(width, height) - 1) / 2 & ~1;
        GenericDialog dialog = new GenericDialog(COMMAND);
        LmvFilter.addInteger(dialog, "Radius", 16, "largest shift in samples, even, 0 to " + largest);
        LmvFilter.addInteger(dialog, "Threads", 0, "worker threads, 0 for all processors, up to " + MAX_THREADS);
        dialog.showDialog();
        if (dialog.wasCanceled()) {
            return;
        }
        int radius;
        int threads;
        try {
            radius = LmvFilter.nextInteger(dialog, "Radius", 0, Math.min(largest, MAX_RADIUS));
            threads = LmvFilter.nextInteger(dialog, "Threads", 0, MAX_THREADS);
            if (radius % 2 != 0) {
                throw new IllegalArgumentException("Radius must be even, so that every shift keeps the colour phases;"
                        + " it is " + radius);
            }
        } catch (IllegalArgumentException e) {
            IJ.error(COMMAND, e.getMessage());
            return;
        }
        if (threads == 0) {
            threads = Runtime.getRuntime().availableProcessors();
        }
        align(stack, width, height, radius, threads);
        Undo.reset();
        image.changes = true;
        image.updateAndDraw();
    }

    private static void align(ImageStack stack, int width, int height, int radius, int threads) {
        ResultsTable table = new ResultsTable();
        short[] reference = (short[]) stack.getPixels(1);
        for (int slice = 1; slice <= stack.getSize(); slice++) {
            IJ.showProgress(slice - 1, stack.getSize());
            short[] pixels = (short[]) stack.getPixels(slice);
            // The first slice is the reference: with an even radius its shift onto itself is (0, 0).
            int[] shift = slice == 1 ? new int[2]
                    : MosaicOperations.alignmentShift(reference, pixels, width, height, radius, threads);
            MosaicOperations.moveBy(pixels, width, height, shift[0], shift[1]);
            table.incrementCounter();
            table.addValue("Slice", slice);
            table.addValue("dx", shift[0]);
            table.addValue("dy", shift[1]);
        }
        IJ.showProgress(1.0);
        table.show("Results");
    }
}
