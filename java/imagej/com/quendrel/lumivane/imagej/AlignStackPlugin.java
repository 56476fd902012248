package com.quendrel.lumivane.imagej;

import com.quendrel.lumivane.Parameters;
import ij.IJ;
import ij.ImagePlus;
import ij.ImageStack;
import ij.Macro;
import ij.Undo;
import ij.gui.DialogListener;
import ij.gui.GenericDialog;
import ij.measure.ResultsTable;
import ij.plugin.filter.ExtendedPlugInFilter;
import ij.plugin.filter.PlugInFilterRunner;
import ij.process.ImageProcessor;
import java.awt.AWTEvent;
import java.awt.Component;

/**
 * Plugins › Lmv › Lmv Align Stack…: finds the shift of every slice onto the first, in steps of two
 * pixels so that the colours of the mosaic stay in place, moves each slice by it, and adds the
 * shifts to the Results table (the one Analyze › Measure fills, which a macro reads also in batch
 * mode). Like ImageJ's own operations on a whole stack, it cannot be undone. Esc stops it before
 * any slice has moved; the search of the slice at hand then runs on to its end apart, its result
 * dropped, and the status bar says so until it has ended.
 */
public final class AlignStackPlugin implements ExtendedPlugInFilter, DialogListener {
    static final String COMMAND = Help.ALIGN;
    private static final Parameters.Range RADIUS = Parameters.ALIGN_RADIUS.imageJ;
    private static final Parameters.Range THREADS = Parameters.ALIGN_THREADS.imageJ;
    // Below this radius a search is short, and the estimate of its time not worth a probe.
    private static final int TIMED_RADIUS = 32;

    private ImagePlus image;
    private int largest;
    private int radius;
    private int threads;
    private boolean clear;
    private String problem;
    private boolean statusShown;
    private Component note;
    // What the note says while the fields are valid.
    private static final String STANDING_NOTE = "Each slice's search is one call of the library: Esc stops the\n"
            + "alignment at once, and the call under way finishes first.";

    @Override
    public int setup(String arg, ImagePlus imp) {
        image = imp;
        // No image gets as far as the dialog too, which says so as every refusal is said.
        return imp == null ? NO_IMAGE_REQUIRED : DOES_ALL | NO_UNDO | NO_CHANGES;
    }

    @Override
    public int showDialog(ImagePlus imp, String command, PlugInFilterRunner runner) {
        if (!LmvFilter.usable(imp, COMMAND, "it compares and moves the unsigned 16-bit samples of raw"
                + " colour-filter mosaics")) {
            return DONE;
        }
        ImageStack stack = imp.getStack();
        if (stack.getSize() < 2) {
            LmvFilter.error(COMMAND, "It aligns the slices of a stack on its first one; \"" + imp.getTitle()
                    + "\" has one slice.");
            return DONE;
        }
        if (stack.isVirtual()) {
            LmvFilter.error(COMMAND, "It moves the slices in memory; \"" + imp.getTitle() + "\" is a virtual"
                    + " stack, whose slices stay on disk. Duplicate it into memory first (Image > Duplicate).");
            return DONE;
        }
        largest = Math.min((Math.min(imp.getWidth(), imp.getHeight()) - 1) / 2 & ~1, RADIUS.max);
        boolean macro = Macro.getOptions() != null;
        GenericDialog dialog = new GenericDialog(COMMAND);
        int offered = macro ? RADIUS.byDefault : LmvFilter.recall("align.radius", RADIUS.byDefault);
        LmvFilter.addInteger(dialog, "Radius", Math.min(offered & ~1, largest),
                "pixels, even, " + RADIUS.min + " to " + largest + ": the largest shift searched");
        LmvFilter.addInteger(dialog, "Threads", macro ? THREADS.byDefault : LmvFilter.recall("align.threads",
                THREADS.byDefault), Parameters.ALL_PROCESSORS + " for all processors, up to " + THREADS.max);
        dialog.addCheckbox("Clear results table first (else the shifts follow its rows)", false);
        dialog.addMessage(STANDING_NOTE);
        note = dialog.getMessage();
        dialog.addDialogListener(this);
        dialog.addHelp(Help.html(COMMAND));
        dialog.showDialog();
        if (dialog.wasCanceled()) {
            return DONE;
        }
        // Closing the dialog, or a macro, has read the fields once more.
        if (problem != null) {
            LmvFilter.error(COMMAND, problem);
            return DONE;
        }
        if (!macro) {
            LmvFilter.keep("align.radius", radius);
            LmvFilter.keep("align.threads", threads);
        }
        // ImageJ times what follows: the alignment, not the dialog.
        return DOES_ALL | NO_UNDO | NO_CHANGES;
    }

    /** Reads and checks the fields as they change, so that OK is offered only for values it takes. */
    @Override
    public boolean dialogItemChanged(GenericDialog dialog, AWTEvent event) {
        try {
            radius = LmvFilter.nextInteger(dialog, "Radius", RADIUS.min, largest);
            threads = LmvFilter.nextInteger(dialog, "Threads", THREADS);
            if (radius % 2 != 0) {
                throw new IllegalArgumentException("Radius must be even, so that every shift keeps the colours in"
                        + " place; it is " + radius);
            }
            clear = dialog.getNextBoolean();
            problem = null;
            if (statusShown) {
                IJ.showStatus("");
                statusShown = false;
            }
            LmvFilter.setNote(note, STANDING_NOTE);
            return true;
        } catch (IllegalArgumentException e) {
            problem = e.getMessage();
            if (event != null) {
                IJ.showStatus(COMMAND + ": " + LmvFilter.shortly(problem));
                statusShown = true;
            }
            LmvFilter.setNote(note, LmvFilter.capitalized(problem));
            return false;
        }
    }

    @Override
    public void setNPasses(int passes) {}

    @Override
    public void run(ImageProcessor ip) {
        ImageStack stack = image.getStack();
        int[][] shifts = shifts(stack, image.getWidth(), image.getHeight(),
                threads == Parameters.ALL_PROCESSORS ? Runtime.getRuntime().availableProcessors() : threads);
        if (shifts == null) {
            return;
        }
        for (int slice = 2; slice <= stack.getSize(); slice++) {
            MosaicOperations.moveBy((short[]) stack.getPixels(slice), image.getWidth(), image.getHeight(),
                    shifts[slice - 1][0], shifts[slice - 1][1]);
        }
        ResultsTable table = ResultsTable.getResultsTable();
        if (clear) {
            table.reset();
        }
        for (int slice = 1; slice <= stack.getSize(); slice++) {
            table.incrementCounter();
            // A new row may hold what a deleted one left behind; the other commands' columns stay empty.
            int row = table.size() - 1;
            for (int column = 0; column <= table.getLastColumn(); column++) {
                if (table.columnExists(column)) {
                    table.setValue(column, row, 0);
                }
            }
            table.addLabel(image.getTitle());
            table.addValue("Slice", slice);
            table.addValue("dx", shifts[slice - 1][0]);
            table.addValue("dy", shifts[slice - 1][1]);
        }
        table.show("Results");
        Undo.reset();
        image.changes = true;
        image.updateAndDraw();
    }

    /**
     * The shift of every slice onto the first, found before any slice moves; null after Esc. The
     * first slice is the reference: with an even radius its shift onto itself is (0, 0).
     */
    private int[][] shifts(ImageStack stack, int width, int height, int workers) {
        int slices = stack.getSize();
        int[][] shifts = new int[slices][];
        shifts[0] = new int[2];
        short[] reference = (short[]) stack.getPixels(1);
        double seconds = 0;
        for (int slice = 2; slice <= slices; slice++) {
            short[] target = (short[]) stack.getPixels(slice);
            int searched = slice - 2;
            MosaicOperations.Monitor monitor = new MosaicOperations.Monitor() {
                @Override
                public boolean cancelled() {
                    return IJ.escapePressed();
                }

                @Override
                public void progress(double done) {
                    IJ.showProgress((searched + done) / (slices - 1));
                }

                @Override
                public void waiting(double secondsLeft) {
                    IJ.showStatus(secondsLeft < 0 ? COMMAND + "..." : COMMAND + ": waiting for the library call under"
                            + " way to finish" + (secondsLeft > 0 ? " (about " + LmvFilter.seconds(secondsLeft)
                            + " more)" : ""));
                }
            };
            if (slice == 2 && radius >= TIMED_RADIUS) {
                seconds = MosaicOperations.alignmentSeconds(reference, target, width, height, radius, workers,
                        monitor);
                if (seconds < 0) {
                    return null;
                }
            }
            long start = System.nanoTime();
            shifts[slice - 1] = MosaicOperations.alignmentShift(reference, target, width, height, radius, workers,
                    seconds, monitor);
            if (shifts[slice - 1] == null) {
                LmvFilter.announceCallUnderWay(COMMAND, "Esc");
                return null;
            }
            seconds = (System.nanoTime() - start) * 1e-9;
            IJ.showProgress(slice - 1, slices - 1);
        }
        return shifts;
    }
}
