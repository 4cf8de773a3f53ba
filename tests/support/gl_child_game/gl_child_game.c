/* A stand-in Windows game for the manual check of the automatic login's
 * typing under Wine: a top-level window with a child window that it draws
 * into with OpenGL, as a game does, and that holds the keyboard focus. It
 * keeps the characters it receives (on either window) as a login form would:
 * Ctrl+A empties the current field, Tab moves to the other field, Return
 * submits. It shows both fields above the drawing, and appends each submit
 * to the file named by its first argument (default "typed.txt") as one line:
 * the account, a tab, the password.
 *
 * Build: x86_64-w64-mingw32-gcc -O2 -o Wow.exe gl_child_game.c -mwindows -lopengl32 -lgdi32
 */
#include <windows.h>
#include <GL/gl.h>
#include <stdio.h>
#include <wchar.h>

#define FIELD_MAX 256
#define TEXT_HEIGHT 80

static wchar_t fields[2][FIELD_MAX];
static int field;
static int submits;
static const char* out_path = "typed.txt";
static HWND top, child;
static HGLRC gl;
static wchar_t renderer[128] = L"?";

static void write_utf8(FILE* f, const wchar_t* text) {
  char buf[FIELD_MAX * 4];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, buf, sizeof buf, NULL, NULL);
  if (n > 0) fputs(buf, f);
}

static void submit(void) {
  FILE* f = fopen(out_path, "ab");
  if (f) {
    write_utf8(f, fields[0]);
    fputc('\t', f);
    write_utf8(f, fields[1]);
    fputc('\n', f);
    fclose(f);
  }
  ++submits;
}

static void take_char(wchar_t c) {
  size_t len = wcslen(fields[field]);
  if (c == 1) { /* Ctrl+A */
    fields[field][0] = 0;
  } else if (c == '\t') {
    field = 1 - field;
  } else if (c == '\r') {
    submit();
  } else if (c >= 0x20 && len + 1 < FIELD_MAX) {
    fields[field][len] = c;
    fields[field][len + 1] = 0;
  }
  InvalidateRect(top, NULL, TRUE);
}

static void paint_text(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  wchar_t line[FIELD_MAX * 2 + 64];
  swprintf(line, sizeof line / sizeof line[0], L"account: [%ls]", fields[0]);
  TextOutW(dc, 8, 8, line, (int)wcslen(line));
  swprintf(line, sizeof line / sizeof line[0], L"password: [%ls]", fields[1]);
  TextOutW(dc, 8, 30, line, (int)wcslen(line));
  swprintf(line, sizeof line / sizeof line[0], L"submits: %d   focus on: %ls   OpenGL: %ls", submits,
           GetFocus() == child ? L"GL child" : GetFocus() == top ? L"top-level" : L"other", renderer);
  TextOutW(dc, 8, 52, line, (int)wcslen(line));
  EndPaint(hwnd, &ps);
}

static void draw_gl(void) {
  HDC dc = GetDC(child);
  wglMakeCurrent(dc, gl);
  glClearColor(0.1f, 0.4f, 0.2f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glBegin(GL_TRIANGLES);
  glColor3f(1, 0.8f, 0.2f);
  glVertex2f(-0.6f, -0.5f);
  glVertex2f(0.6f, -0.5f);
  glVertex2f(0.0f, 0.6f);
  glEnd();
  SwapBuffers(dc);
  ReleaseDC(child, dc);
}

static LRESULT CALLBACK child_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CHAR:
      take_char((wchar_t)wp);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      draw_gl();
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
      SetFocus(child);
      return 0;
    case WM_TIMER:
      draw_gl();
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

static LRESULT CALLBACK top_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CHAR:
      take_char((wchar_t)wp);
      return 0;
    case WM_PAINT:
      paint_text(hwnd);
      return 0;
    case WM_SETFOCUS:
      SetFocus(child); /* the game's keys go to its drawing window */
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

static int set_up_gl(void) {
  PIXELFORMATDESCRIPTOR pfd = {sizeof pfd, 1, PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER,
                               PFD_TYPE_RGBA, 32};
  pfd.cDepthBits = 24;
  pfd.iLayerType = PFD_MAIN_PLANE;
  HDC dc = GetDC(child);
  int format = ChoosePixelFormat(dc, &pfd);
  int ok = format && SetPixelFormat(dc, format, &pfd) && (gl = wglCreateContext(dc)) != NULL;
  if (ok && wglMakeCurrent(dc, gl)) {
    const char* name = (const char*)glGetString(GL_RENDERER);
    if (name) MultiByteToWideChar(CP_UTF8, 0, name, -1, renderer, 128);
  }
  ReleaseDC(child, dc);
  return ok;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE prev, LPSTR cmd, int show) {
  (void)prev;
  if (cmd && *cmd) out_path = cmd;
  WNDCLASSW top_class = {0, top_proc, 0, 0, instance, NULL, LoadCursor(NULL, IDC_ARROW),
                         (HBRUSH)(COLOR_WINDOW + 1), NULL, L"OrvaneGlGame"};
  WNDCLASSW child_class = {CS_OWNDC, child_proc, 0, 0, instance, NULL, LoadCursor(NULL, IDC_ARROW), NULL, NULL,
                           L"OrvaneGlChild"};
  RegisterClassW(&top_class);
  RegisterClassW(&child_class);
  top = CreateWindowW(L"OrvaneGlGame", L"GL child game", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 100, 100, 800, 600,
                      NULL, NULL, instance, NULL);
  RECT area;
  GetClientRect(top, &area);
  child = CreateWindowW(L"OrvaneGlChild", L"", WS_CHILD | WS_VISIBLE, 0, TEXT_HEIGHT, area.right,
                        area.bottom - TEXT_HEIGHT, top, NULL, instance, NULL);
  if (!top || !child || !set_up_gl()) return 1;
  ShowWindow(top, show);
  UpdateWindow(top);
  SetFocus(child);
  SetTimer(child, 1, 100, NULL); /* drawn again and again, as a game draws its frames */
  MSG msg;
  while (GetMessageW(&msg, NULL, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
