#include "desktop/window_look.h"

#include <gtest/gtest.h>

namespace ivra::desktop::look {
namespace {

TEST(WindowLook, CornersAreRoundedOnTheContentViewAndItsSuperview) {
  auto window = standard_window_model({1219, 950});
  apply_ivra_window_corner_radius(*window);
  auto* content = static_cast<ModelView*>(window->content_view());
  auto* frame_view = static_cast<ModelView*>(content->superview());
  for (ModelView* view : {content, frame_view}) {
    EXPECT_TRUE(view->wants_layer);
    ASSERT_NE(view->model_layer(), nullptr);
    EXPECT_EQ(view->model_layer()->corner_radius, 30.0);
    EXPECT_EQ(view->model_layer()->masks_to_bounds, true);
  }
  EXPECT_EQ(window->shadow_invalidations, 1);
}

TEST(WindowLook, AWindowWithoutContentViewIsLeftAlone) {
  ModelWindow window({{0, 0}, {100, 100}});
  apply_ivra_window_corner_radius(window);
  EXPECT_EQ(window.shadow_invalidations, 0);
}

TEST(WindowLook, ButtonsMoveInwardsAndTheBarIsAnchoredToTheTop) {
  auto window = standard_window_model({1219, 950});
  restore_main_traffic_light_position(*window);
  const View* container = window->close->superview()->superview();
  EXPECT_EQ(container->frame().size.height, 14 + 34.0);
  EXPECT_EQ(container->frame().size.width, 1219);
  EXPECT_EQ(container->frame().origin.y, 950 - 48.0);
  EXPECT_EQ(window->close->frame().origin.x, 24.0);
  EXPECT_EQ(window->miniaturize->frame().origin.x, 44.0);
  EXPECT_EQ(window->zoom->frame().origin.x, 64.0);
  EXPECT_EQ(window->close->frame().origin.y, 7.0) << "each button keeps its own y";

  // Applied again after a resize, the result is the same.
  restore_main_traffic_light_position(*window);
  EXPECT_EQ(window->close->frame().origin.x, 24.0);
  EXPECT_EQ(window->miniaturize->frame().origin.x, 44.0);
}

TEST(WindowLook, MissingButtonsOrContainers) {
  auto no_zoom = standard_window_model({960, 950});
  no_zoom->zoom = nullptr;
  restore_main_traffic_light_position(*no_zoom);
  EXPECT_EQ(no_zoom->close->frame().origin.x, 24.0);
  EXPECT_EQ(no_zoom->miniaturize->frame().origin.x, 44.0);

  auto no_close = standard_window_model({960, 950});
  no_close->close = nullptr;
  restore_main_traffic_light_position(*no_close);
  EXPECT_EQ(no_close->miniaturize->frame().origin.x, 27.0) << "nothing moves without the close button";

  // A button without a title-bar container above it.
  ModelWindow bare({{0, 0}, {960, 950}});
  bare.close = bare.add_view({{7, 7}, {14, 14}}, nullptr);
  bare.miniaturize = bare.add_view({{27, 7}, {14, 14}}, nullptr);
  restore_main_traffic_light_position(bare);
  EXPECT_EQ(bare.close->frame().origin.x, 7.0);
}

}  // namespace
}  // namespace ivra::desktop::look
