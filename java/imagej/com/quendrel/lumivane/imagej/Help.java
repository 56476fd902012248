package com.quendrel.lumivane.imagej;

import java.util.LinkedHashMap;
import java.util.Map;

/** What the Help button of each Lmv dialog, and Help › About Plugins › About Lmv…, show. */
final class Help {
    static final String BOX_BLUR = "Lmv Box Blur";
    static final String BILATERAL = "Lmv Bilateral Denoise";
    static final String DIFFUSION = "Lmv Anisotropic Diffusion";
    static final String ALIGN = "Lmv Align Stack";

    private static final Map<String, String> TEXTS = new LinkedHashMap<>();

    static {
        TEXTS.put(BOX_BLUR, "<p>Box blur of each colour of the mosaic by itself, so that colours never mix: the"
                + " pixels of one colour are those at one position of every 2 x 2 block (top left, top right, bottom"
                + " left, bottom right, counted from the image's top left corner), 2 pixels apart. Each iteration"
                + " takes, for every pixel, the mean (rounded down) of <i>kernel_width</i> pixels of its colour along"
                + " its row, then of <i>kernel_height</i> along its column: a kernel of 5 spans 9 pixels of the"
                + " image. An even size acts as the next odd one; the dialog shows what the sizes act as."
                + " <i>classes</i> 1 blurs only the top left colour, 2 also the top right and bottom left ones (the"
                + " two greens of a usual colour filter), 3 all four.</p>"
                + "<p>Macro: <code>run(\"Lmv Box Blur...\", \"kernel_width=5 kernel_height=5 classes=3"
                + " iterations=1\");</code></p>");
        TEXTS.put(BILATERAL, "<p>Edge-preserving filter: each pixel becomes the weighted mean of the pixels of"
                + " its colour within <i>radius</i> pixels (those lie 2 apart), weighed by distance and by how close"
                + " their values are to its own. The guide sets the strength pixel by pixel: where it is at or below"
                + " <i>black</i> the filter smooths most, at or above <i>white</i> least. Black and white take one"
                + " level for all four positions of the 2 x 2 blocks, or four separated by commas: top left (even"
                + " column and row), top right (odd column, even row), bottom left (even column, odd row), bottom"
                + " right (odd column and row); black must lie below white at each. The dialog offers the levels"
                + " last used on an image of this size, else the image's own: 0.1 % and 99.9 % of its pixels lie at"
                + " or below them.</p>"
                + "<p>Macro: <code>run(\"Lmv Bilateral Denoise...\", \"radius=2 black=127,128,128,127 white=3700"
                + " guide=[same image]\");</code></p>");
        TEXTS.put(DIFFUSION, "<p>Iterated edge-preserving smoothing: in each iteration every pixel moves a quarter"
                + " of the way toward the mean of its neighbours of the same colour, each weighed by 1 / (1 + (d / K)"
                + "<sup>2</sup>) for the difference d of their grey levels. The edge threshold K, in grey levels, is"
                + " <i>kappa_base</i> where the guide is white (65535) and grows by up to <i>kappa_range</i> as the"
                + " guide darkens to black (0): differences well below K are evened out, edges above it stay, and"
                + " dark areas are smoothed more. The selection receives exactly what smoothing the whole image gives"
                + " there. One run is one call of the library, which cannot be stopped: after Esc or Cancel it runs"
                + " on to its end (the status bar says so), and nothing new starts before.</p>"
                + "<p>Macro: <code>run(\"Lmv Anisotropic Diffusion...\", \"iterations=5 kappa_base=200"
                + " kappa_range=800 guide=[same image]\");</code></p>");
        TEXTS.put(ALIGN, "<p>Finds the shift of every slice onto the first, in steps of 2 pixels (so that the"
                + " colours of the mosaic stay in place; <i>radius</i>, the largest shift searched in pixels, must be"
                + " even), over the largest centred window the slices allow, and moves each slice by it: pixels that"
                + " nothing covers become 0. The shifts go to the Results table as rows of <code>Slice</code>,"
                + " <code>dx</code> and <code>dy</code> after those it holds (<code>clear</code> empties it first),"
                + " also in batch mode: a macro reads them with <code>getResult(\"dx\", row)</code>."
                + " <code>threads=0</code> uses all processors. It works on stacks in memory and cannot be undone."
                + " Each slice's search is one call of the library, which cannot be stopped: after Esc it runs on to"
                + " its end (the status bar says so), and nothing new starts before.</p>"
                + "<p>Macro: <code>run(\"Lmv Align Stack...\", \"radius=16 threads=0\");</code></p>");
    }

    private static final String COMMON = "<p>The Lmv commands work on 16-bit images, such as a camera's raw mosaic"
            + " (for example <code>unprocessed_raw -T</code>'s TIFF), and give exactly the results of the lmvnative"
            + " library. The three filters change the current slice (Edit &gt; Undo undoes it) or, when asked, every"
            + " slice; the selection's bounding rectangle is the region, and only what the selection covers changes."
            + " Preview shows the current slice once typing pauses; a preview estimated to take more than "
            + (int) LmvFilter.LONG_PREVIEW_SECONDS + " s starts only when Preview is ticked. Esc stops a long run"
            + " and leaves the image as it was. The dialogs offer the values last used, also after Help &gt; Refresh"
            + " Menus and in the next session (ImageJ keeps them with its preferences).</p>";

    private Help() {}

    /** A command's name without the "..." of its menu item. */
    static String name(String command) {
        return command.endsWith("...") ? command.substring(0, command.length() - 3) : command;
    }

    /** The help of one command, as HTML that ImageJ shows in a window. */
    static String html(String command) {
        String text = TEXTS.get(name(command));
        return "<html><h2>" + name(command) + "</h2>" + (text != null ? text : "") + COMMON + "</html>";
    }

    /** Every command's help, for About Lmv. */
    static String about(String version, String loadedFrom) {
        StringBuilder html = new StringBuilder("<html><h2>lmvnative " + version + " for ImageJ</h2>");
        html.append("<p>Four commands under Plugins &gt; Lmv (a macro runs them as <code>run(\"Lmv Box Blur...\", ...)</code>), from the plugin jar lmvnative_ij-").append(version)
                .append(".jar, which carries the library and its native modules.</p>");
        for (Map.Entry<String, String> entry : TEXTS.entrySet()) {
            html.append("<h3>").append(entry.getKey()).append("</h3>").append(entry.getValue());
        }
        html.append(COMMON);
        html.append("<p>Native module: ").append(loadedFrom != null ? loadedFrom : "not loaded yet").append("</p>");
        return html.append("</html>").toString();
    }
}
