/* Starts a program and watches its window on the screen as a user would see
 * it: prints, in milliseconds from the start, when a top-level window of the
 * program at least MIN_WIDTH wide (and, given as MIN_WIDTH-MAX_WIDTH, at most
 * MAX_WIDTH wide) became viewable ("mapped-ms"), when it first
 * showed one flat colour other than black ("background-ms", that colour as
 * "background-rgb"; a frame with content counts too), and when it
 * first held content: enough pixels that differ from the window's dominant
 * colour ("content-ms"), with the processor time the program and its
 * children (the web processes) had used by then ("content-cpu-ms": on a busy
 * machine it moves far less than the wall time). Then it prints the
 * program's pid ("pid") and waits for it to end; ending this watcher with
 * SIGTERM ends the program too.
 *
 *   screen_watch MIN_WIDTH[-MAX_WIDTH] program [arguments...]
 */
#include <dirent.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <xcb/xcb.h>

/* Pixels that differ from the dominant colour before a frame counts as
 * content: a line of text has hundreds; a stray border or cursor fewer. */
enum { kContentPixels = 60, kTimeoutMs = 20000 };

static pid_t child;

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

static void end_child(int sig) {
  if (child > 0) kill(child, SIGTERM);
  signal(sig, SIG_DFL);
  raise(sig);
}

/* User and system time of a process and all its descendants. */
static double tree_cpu_ms(pid_t root) {
  enum { kMax = 4096 };
  static int pids[kMax], parents[kMax];
  static double cpu[kMax];
  int n = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  for (struct dirent* e; (e = readdir(proc)) && n < kMax;) {
    char path[300], buf[1024];
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
    FILE* f = fopen(path, "r");
    if (!f) continue;
    size_t len = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[len] = 0;
    const char* p = strrchr(buf, ')');
    unsigned long utime = 0, stime = 0;
    int ppid = 0;
    /* After the name: state ppid ... field 14 utime, 15 stime. */
    if (!p || sscanf(p + 2, "%*c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &ppid, &utime, &stime) != 3) continue;
    pids[n] = atoi(e->d_name);
    parents[n] = ppid;
    cpu[n] = (utime + stime) * 1000.0 / sysconf(_SC_CLK_TCK);
    ++n;
  }
  closedir(proc);
  double total = 0;
  for (int i = 0; i < n; ++i) {
    for (int p = pids[i], hops = 0; p > 1 && hops < 16; ++hops) {
      if (p == root) {
        total += cpu[i];
        break;
      }
      int next = 0;
      for (int j = 0; j < n; ++j) {
        if (pids[j] == p) next = parents[j];
      }
      p = next;
    }
  }
  return total;
}

static xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, strlen(name), name), NULL);
  xcb_atom_t a = r ? r->atom : XCB_NONE;
  free(r);
  return a;
}

static int window_pid(xcb_connection_t* c, xcb_window_t w, xcb_atom_t pid_atom) {
  xcb_get_property_reply_t* r =
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, pid_atom, XCB_ATOM_CARDINAL, 0, 1), NULL);
  int pid = r && xcb_get_property_value_length(r) == 4 ? (int)*(uint32_t*)xcb_get_property_value(r) : -1;
  free(r);
  return pid;
}

/* The viewable window of the child between min_width and max_width wide,
 * looked for among the root's children and their children (a window
 * manager's frames). */
static xcb_window_t find_window(xcb_connection_t* c, xcb_window_t parent, xcb_atom_t pid_atom, int min_width,
                                int max_width, int depth) {
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, parent), NULL);
  if (!tree) return XCB_NONE;
  xcb_window_t* kids = xcb_query_tree_children(tree);
  xcb_window_t found = XCB_NONE;
  for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
    if (window_pid(c, kids[i], pid_atom) == child) {
      xcb_get_window_attributes_reply_t* a =
          xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, kids[i]), NULL);
      xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, kids[i]), NULL);
      if (a && g && a->map_state == XCB_MAP_STATE_VIEWABLE && g->width >= min_width && g->width <= max_width)
        found = kids[i];
      free(a);
      free(g);
    } else if (depth > 0) {
      found = find_window(c, kids[i], pid_atom, min_width, max_width, depth - 1);
    }
  }
  free(tree);
  return found;
}

/* The dominant colour of the last frame looked at. */
static uint32_t last_dominant;

/* 0: not drawn yet (black or unreadable), 1: one flat colour, 2: content. */
static int look(xcb_connection_t* c, xcb_window_t w) {
  xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), NULL);
  if (!g) return 0;
  xcb_get_image_reply_t* img = xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, g->width, g->height, ~0u), NULL);
  free(g);
  if (!img) return 0;
  const uint32_t* px = (const uint32_t*)xcb_get_image_data(img);
  const int n = xcb_get_image_data_length(img) / 4;
  /* The dominant colour: the most frequent of a sample of pixels. */
  uint32_t sample[64];
  int votes[64] = {0};
  for (int i = 0; i < 64; ++i) sample[i] = px[(long)n * i / 64] & 0xffffff;
  int best = 0;
  for (int i = 0; i < 64; ++i) {
    for (int j = 0; j < 64; ++j) votes[i] += sample[j] == sample[i];
    if (votes[i] > votes[best]) best = i;
  }
  const uint32_t dominant = sample[best];
  last_dominant = dominant;
  int differing = 0;
  for (int i = 0; i < n && differing < kContentPixels; ++i) differing += (px[i] & 0xffffff) != dominant;
  free(img);
  if (dominant == 0 && differing < kContentPixels) return 0;
  return differing >= kContentPixels ? 2 : 1;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s MIN_WIDTH[-MAX_WIDTH] program [arguments...]\n", argv[0]);
    return 2;
  }
  int min_width = 0, max_width = 1 << 16;
  sscanf(argv[1], "%d-%d", &min_width, &max_width);
  xcb_connection_t* c = xcb_connect(NULL, NULL);
  if (xcb_connection_has_error(c)) {
    fprintf(stderr, "no X display\n");
    return 1;
  }
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_atom_t pid_atom = atom(c, "_NET_WM_PID");

  const double start = now_ms();
  child = fork();
  if (child == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  signal(SIGTERM, end_child);
  signal(SIGINT, end_child);

  xcb_window_t w = XCB_NONE;
  double mapped = -1, background = -1, content = -1, content_cpu = -1;
  uint32_t background_rgb = 0;
  while (content < 0 && now_ms() - start < kTimeoutMs) {
    if (!w) {
      w = find_window(c, root, pid_atom, min_width, max_width, 1);
      if (w) mapped = now_ms() - start;
    }
    if (w) {
      const int seen = look(c, w);
      if (seen >= 1 && background < 0) {
        background = now_ms() - start;
        background_rgb = last_dominant;
      }
      if (seen == 2) {
        content = now_ms() - start;
        content_cpu = tree_cpu_ms(child);
      }
    }
    if (waitpid(child, NULL, WNOHANG) == child) {
      child = 0;
      break;
    }
    usleep(2000);
  }
  printf("mapped-ms %.0f\nbackground-ms %.0f\nbackground-rgb %06x\ncontent-ms %.0f\ncontent-cpu-ms %.0f\npid %d\n",
         mapped, background, background_rgb, content, content_cpu, (int)child);
  fflush(stdout);
  xcb_disconnect(c);
  if (child > 0) waitpid(child, NULL, 0);
  return 0;
}
