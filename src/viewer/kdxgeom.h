// Geometry of the view window: where and how large the page is shown, the zoom levels, scrolling,
// the scroll bars and their sliders. Everything is kept in the view state in screen pixels.
#pragma once

#include <cstdint>

#include "src/display/kdxzoom.h"

struct tagKdxView;

// The zoom factor of the view's current row and level.
std::uint16_t ViewFactor(const tagKdxView* lpView);
// Steps in reduced pixels for the view's row and level.
std::int16_t SmallHStep(const tagKdxView* lpView);
std::int16_t SmallVStep(const tagKdxView* lpView);
std::int16_t LargeHStep(const tagKdxView* lpView);
std::int16_t LargeVStep(const tagKdxView* lpView);

void InitGeometry(tagKdxView* lpView);
void SetWindowRect(tagKdxView* lpView);
void ComputeGeometry(tagKdxView* lpView);
void SetRegion(tagKdxView* lpView);

// 1 when the view moved, 0 when it was already at that edge.
std::int16_t ScrollLeft(tagKdxView* lpView, std::int16_t n);
std::int16_t ScrollRight(tagKdxView* lpView, std::int16_t n);
std::int16_t ScrollUp(tagKdxView* lpView, std::int16_t n);
std::int16_t ScrollDown(tagKdxView* lpView, std::int16_t n);

// 1 when the level changed, 0 when refused.
std::int16_t ZoomIn(tagKdxView* lpView);
std::int16_t ZoomOut(tagKdxView* lpView);
std::int16_t ZoomDefault(tagKdxView* lpView);

// A click in a scroll bar, at the mouse position the screen library reports. 1 when the view moved.
std::int16_t VBarClick(tagKdxView* lpView);
std::int16_t HBarClick(tagKdxView* lpView);
// A slider dragged with the mouse: whether the press at the pointer's cell (MOUSE,COORD,TEST) was on
// the slider, and the view moved so that the slider stands at a cell of its bar (1 when it moved).
std::int16_t PressOnVSlider(const tagKdxView* lpView);
std::int16_t PressOnHSlider(const tagKdxView* lpView);
std::int16_t VSliderTo(tagKdxView* lpView, int iRow);
std::int16_t HSliderTo(tagKdxView* lpView, int iCol);

void UpdateHSlider(tagKdxView* lpView);
void UpdateVSlider(tagKdxView* lpView);
void DrawHSlider(tagKdxView* lpView, std::int16_t bShow);
void DrawVSlider(tagKdxView* lpView, std::int16_t bShow);
void DrawVScrollBar(tagKdxView* lpView);
void DrawHScrollBar(tagKdxView* lpView);
void ClearImageArea(tagKdxView* lpView);
void DrawFrame(std::int16_t x0, std::int16_t y0, std::int16_t x1, std::int16_t y1, std::int16_t t,
               std::uint8_t c);
